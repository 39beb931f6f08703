/*
 * Draws the title box and the version line on the console, and cuts the version out of the
 * revision keyword. show_banner composes the box from CP437 bytes, which console_write translates
 * where needed, and sets a colour before each coloured piece. The line feeds around the box may go
 * to standard output instead; output_text flushes the console first, so the two channels keep
 * their order.
 */
#include <cstring>

#include "console/console.h"
#include "driver/run.h"

namespace zp {
namespace {

// The build's version, in the keyword the banner has always been made from.
constexpr const char* revision_keyword = "$Revision:   " ZP_BULL_VERSION "  $";
constexpr int box_inner_width = 34;

void console_repeat(unsigned char byte, int count) {
  char run[box_inner_width];
  std::memset(run, byte, sizeof run);
  // `count` must lie between 0 and box_inner_width, the size of `run`; the callers pass 1 and 34.
  console_write(run, static_cast<std::size_t>(count));
}

void box_edge(unsigned char left, unsigned char right) {
  console_colour(pc_light_cyan);
  console_text("                      ");
  console_repeat(left, 1);
  console_repeat(0xC4, box_inner_width);
  console_repeat(right, 1);
  console_text("\n\r");
}

// `lead` and `text` together must fill the box's 34 columns, or the right side shifts: the title
// rows have 7 + 27 and 8 + 26.
void box_row(const char* lead, int colour, const char* text) {
  console_colour(pc_light_cyan);
  console_text("                      \xB3");
  console_text(lead);
  console_colour(colour);
  console_text(text);
  console_colour(pc_light_cyan);
  console_text("\xB3\n\r");
}

// Its line feeds on standard output keep a mailed log readable; a run whose
// standard output is data leaves them to the console.
void banner_line_feeds(bool on_output, const char* feeds) {
  if (on_output) {
    output_text(feeds);
  } else {
    console_text(feeds);
  }
}

}  // namespace

std::size_t version_text(const char* revision, char* out, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  const char* first = revision;
  while (*first != '\0' && (*first < '0' || *first > '9')) {
    ++first;
  }
  const char* end = first;
  // `end` stays just past the last digit seen, so dots between digits are kept and the tail is
  // dropped: "$Revision:   1.20  $" gives "1.20". Without a digit the result is empty.
  for (const char* c = first; *c != '\0'; ++c) {
    if (*c >= '0' && *c <= '9') {
      end = c + 1;
    }
  }
  std::size_t length = static_cast<std::size_t>(end - first);
  // A long version is cut to leave room for the NUL; 16 bytes hold 15 characters.
  if (length >= size) {
    length = size - 1;
  }
  std::memcpy(out, first, length);
  out[length] = '\0';
  return length;
}

std::size_t program_version(char* out, std::size_t size) {
  return version_text(revision_keyword, out, size);
}

void show_banner(bool line_feeds_on_output) {
  char version[16];
  program_version(version, sizeof version);
  banner_line_feeds(line_feeds_on_output, "\n\n\n");
  box_edge(0xDA, 0xBF);
  box_row("       ", pc_yellow, "Z A R K O   P L I M        ");
  box_row("        ", pc_light_green, "BULLETIN UTILITY          ");
  box_edge(0xC0, 0xD9);
  banner_line_feeds(line_feeds_on_output, "\n");
  console_colour(pc_green);
  console_text("                              by ");
  console_colour(pc_cyan);
  console_text("Ansel Trevoria\n\r");
  console_colour(pc_light_green);
  console_text("                                 version: ");
  console_colour(pc_white);
  console_text(version);
  console_text("\n\r");
  console_line_done();
}

}  // namespace zp
