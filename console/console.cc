#include "console/console.h"

#include <langinfo.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/cp437.h"
#include "console/locale_charset.h"

namespace zp {
namespace {

struct console_state {
  bool on_terminal = false;
  bool colour_enabled = false;
  bool translate_to_utf8 = true;
  bool colour_changed = false;
  int current_colour = -1;
};

console_state console;
int output_errno = 0;

// Standard error comes unbuffered; given this buffer, it keeps console bytes
// until their line is done, so that a terminal or a log gets each line (the
// banner whole) in one write instead of a fragment per colour.
char console_buffer[4096];

// The PC palette orders its low three bits blue, green, red; ANSI orders them
// red, green, blue, so PC 1 (blue) is SGR 34 and PC 4 (red) is SGR 31.
constexpr int ansi_of_pc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

bool colour_wanted() {
  if (!console.on_terminal) {
    return false;
  }
  const char* no_colour = std::getenv("NO_COLOR");
  if (no_colour != nullptr && no_colour[0] != '\0') {
    return false;
  }
  const char* term = std::getenv("TERM");
  return term == nullptr || std::strcmp(term, "dumb") != 0;
}

bool locale_is_cp437() {
  // Loading a locale costs a dozen system calls; most names rule CP437 out.
  if (!locale_name_may_be_cp437(console_locale_name()) || std::setlocale(LC_CTYPE, "") == nullptr) {
    return false;
  }
  const char* codeset = nl_langinfo(CODESET);
  const bool cp437 = strcasecmp(codeset, "CP437") == 0 || strcasecmp(codeset, "IBM437") == 0;
  // Back to the C locale, which the rest of the program assumes; the C
  // locale is always there, so this cannot fail.
  (void)std::setlocale(LC_CTYPE, "C");
  return cp437;
}

// The console is best effort: a closed or full standard error must not stop
// the run, which reports its results on standard output and in its files.
void write_error_bytes(const char* bytes, std::size_t length) {
  if (length > 0 && std::fwrite(bytes, 1, length, stderr) != length) {
    std::clearerr(stderr);
  }
}

void flush_console() {
  if (std::fflush(stderr) != 0) {
    std::clearerr(stderr);
  }
}

bool is_control_byte(char byte) {
  const auto value = static_cast<unsigned char>(byte);
  return value < 0x20 || value == 0x7F;
}

// Copies the next stretch of `name` into `chunk`, NUL-terminated, with its
// control bytes marked, and moves `name` past it. Returns the length.
template <std::size_t size>
std::size_t take_marked(const char*& name, char (&chunk)[size]) {
  std::size_t used = 0;
  for (; used + 1 < size && *name != '\0'; ++name) {
    chunk[used++] = is_control_byte(*name) ? '?' : *name;
  }
  chunk[used] = '\0';
  return used;
}

}  // namespace

void console_open() {
  console.on_terminal = isatty(STDERR_FILENO) == 1;
  // Before the first console write. Should it fail, standard error stays
  // unbuffered: the same bytes, in more writes.
  (void)setvbuf(stderr, console_buffer, _IOFBF, sizeof console_buffer);
  console.colour_enabled = colour_wanted();
  console.translate_to_utf8 = !locale_is_cp437();
  console.colour_changed = false;
  console.current_colour = -1;
}

void console_colour(int colour) {
  if (!console.colour_enabled || colour == console.current_colour) {
    return;
  }
  const int base = ansi_of_pc[colour & 7];
  const int sgr = (colour & 8) != 0 ? 90 + base : 30 + base;
  char sequence[16];
  const int length = std::snprintf(sequence, sizeof sequence, "\033[0;%dm", sgr);
  write_error_bytes(sequence, static_cast<std::size_t>(length));
  console.current_colour = colour;
  console.colour_changed = true;
}

void console_write(const char* text, std::size_t length) {
  if (!console.translate_to_utf8) {
    write_error_bytes(text, length);
    return;
  }
  char chunk[512];
  std::size_t used = 0;
  for (std::size_t i = 0; i < length; ++i) {
    if (used + 4 > sizeof chunk) {
      write_error_bytes(chunk, used);
      used = 0;
    }
    used += cp437_to_utf8(static_cast<unsigned char>(text[i]), chunk + used);
  }
  write_error_bytes(chunk, used);
}

void console_text(const char* text) {
  console_write(text, std::strlen(text));
}

void console_name(const char* name) {
  char chunk[256];
  while (*name != '\0') {
    const std::size_t length = take_marked(name, chunk);
    console_write(chunk, length);
  }
}

void console_line_done() {
  if (console.on_terminal) {
    flush_console();
  }
}

void console_close() {
  if (console.colour_changed) {
    write_error_bytes("\033[0m", 4);
    console.colour_changed = false;
    console.current_colour = -1;
  }
  flush_console();
}

// The first failed write is kept for output_close to report at the end of
// the run; the run itself goes on. What the console holds goes first, so
// that a file or terminal both channels share gets them in order.
void output_text(const char* text) {
  flush_console();
  // A buffer of our own, given before the first write, spares the C library
  // a look at standard output to size one; every text is flushed anyway.
  static char output_buffer[4096];
  static bool output_buffer_given = false;
  if (!output_buffer_given) {
    output_buffer_given = true;
    (void)setvbuf(stdout, output_buffer, _IOFBF, sizeof output_buffer);
  }
  if ((std::fputs(text, stdout) == EOF || std::fflush(stdout) != 0) && output_errno == 0) {
    output_errno = errno != 0 ? errno : EIO;
  }
}

void output_name(const char* name) {
  char chunk[256];
  while (*name != '\0') {
    take_marked(name, chunk);
    output_text(chunk);
  }
}

void mark_control_bytes(char* text) {
  for (; *text != '\0'; ++text) {
    if (is_control_byte(*text)) {
      *text = '?';
    }
  }
}

void ignore_broken_pipes() {
  // SIG_IGN for SIGPIPE is always accepted; there is nothing to report.
  (void)std::signal(SIGPIPE, SIG_IGN);
}

int output_close() {
  if (std::fflush(stdout) != 0 && output_errno == 0) {
    output_errno = errno != 0 ? errno : EIO;
  }
  return output_errno;
}

}  // namespace zp
