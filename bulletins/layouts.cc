/*
 * Turns the top ten and the all-time record into one of three bulletins: ANSI, Wildcat! or plain.
 * A single routine, put_layout, fixes the order of the parts, and a constant table of texts per
 * kind supplies colours, indents and line formats. Names pass through make_name_safe before they
 * are formatted. The ANSI and Wildcat! writers also save what they make, while the plain one fills
 * a bulletin that its caller starts and saves.
 */
#include <cstring>

#include "bulletins/bulletin_file.h"
#include "bulletins/bulletins.h"
#include "bulletins/title.h"

namespace zp {
namespace {

constexpr int rule_length = 61;
// Both rules are single CP437 bytes, one per screen column, so a rule of 61 bytes is 61 columns
// wide. A UTF-8 character here would break that.
constexpr unsigned char double_rule = 0xF0;  // ≡
constexpr unsigned char single_rule = 0xC4;  // ─

// The three layouts differ only in these texts; the plain one has no lines
// of ≡ around the all-time line.
struct bulletin_layout {
  const char* title_indent;
  const char* title_colour;
  bool cursor_gap;
  const char* double_rule_prefix;  // nullptr: no lines of ≡
  // This text, month_line and entry_line are used as printf formats, so each must keep its
  // conversions in the order noted beside it, and a literal percent sign must be doubled. The
  // other texts are put out as they are.
  const char* alltime_line;        // name, score
  const char* month_line;          // month name
  const char* heading_line;
  const char* single_rule_prefix;
  const char* entry_line;        // name, score
  bool at_sign_in_names_marked;  // the BBS runs an @...@ code wherever it stands
};

// Colours carry over from line to line. The month line turns bold on, and neither the heading's 37
// nor the single rule's 30 resets it, so the rule shows as dark grey; without the bold it would be
// black on black. An entry takes 71 bytes with its CR LF, so ten take 710 of the buffer's 4096.
constexpr bulletin_layout ansi_layout = {
    "                  ",
    "\033[0;1;35m",
    true,
    "    \033[0;5;31m",
    "    \033[0;1;33mALL TIME HIGH SCORE: \033[00;37;1m%s   \033[00;37m%d\n",
    "    \033[8C\033[0;1;36mTop Ten scores for the month of %s\n\n",
    "    \033[9C\033[37mNAME\033[30CSCORE\n",
    "    \033[30m",
    "            \033[0;1;32m%-30.30s   \033[0;36;1m%6d\n",
    false,
};

// The @-codes take up no screen columns, so an entry's name starts at column 8, counted from 0, as
// in the plain layout.
constexpr bulletin_layout wildcat_layout = {
    "                    ",
    "@0D@",
    false,
    "    @84@",
    "    @0E@ALL TIME HIGH SCORE: @0F@%s   @07@%d\n",
    "    @0B@Top Ten scores for the month of %s\n\n",
    "          @0F@NAME                            SCORE\n",
    "    @07@",
    "        @0A@%-30.30s   @0B@%6d\n",
    true,
};

// The all-time line ends in two line feeds here because the lower line of ≡, which brings the
// blank line in the other layouts, is left out.
constexpr bulletin_layout plain_layout = {
    "                    ",
    "",
    false,
    nullptr,
    "    ALL TIME HIGH SCORE: %s   %d\n\n",
    "            Top Ten scores for the month of %s\n\n",
    "          NAME                            SCORE\n",
    "    ",
    "        %-30.30s   %6d\n",
    false,
};

// Names come from the game's file and go to every caller's terminal: a
// control byte in one must not move the cursor or reprogram the terminal,
// nor, where the BBS reads @-codes, an '@' start one.
template <std::size_t size>
void make_name_safe(const char* name, bool mark_at_sign, char (&safe)[size]) {
  // Each bad byte is replaced by one '?', so the name keeps its length and the columns stay in
  // line: "@0F@Bob" becomes "?0F?Bob" when at signs are marked. Bytes from 0x80 up are kept. A
  // name too long for `safe` is cut, with room left for the terminator.
  std::size_t i = 0;
  for (; i + 1 < size && name[i] != '\0'; ++i) {
    const auto byte = static_cast<unsigned char>(name[i]);
    safe[i] = byte < 0x20 || byte == 0x7F || (mark_at_sign && byte == '@') ? '?' : name[i];
  }
  safe[i] = '\0';
}

const char* month_name(int month) {
  // The range check guards the array index; a month outside 1 to 12 leaves the end of the month
  // line empty.
  return month >= 1 && month <= 12 ? month_names[month] : "";
}

void put_title(bulletin_file& out, const bulletin_layout& layout) {
  for (int row = 0; row < title_rows; ++row) {
    char letters[256];
    const std::size_t length = title_row(row, layout.cursor_gap, letters, sizeof letters);
    put_text(out, layout.title_indent);
    // The colour is set once, after the first row's indent, and lasts through the rows below it.
    if (row == 0) {
      put_text(out, layout.title_colour);
    }
    // Put out by the returned length, so the row needs no terminating NUL.
    put_text(out, letters, length);
    put_text(out, row == title_rows - 1 ? "\n\n" : "\n");
  }
}

void put_layout(bulletin_file& out, const bulletin_layout& layout,
                const bulletin_content& content) {
  put_title(out, layout);
  char alltime_holder[alltime_name_bytes];
  alltime_name(*content.alltime, alltime_holder);
  char safe_holder[alltime_name_bytes];
  make_name_safe(alltime_holder, layout.at_sign_in_names_marked, safe_holder);
  if (layout.double_rule_prefix != nullptr) {
    put_text(out, layout.double_rule_prefix);
    put_repeated(out, double_rule, rule_length);
    put_text(out, "\n");
  }
  // Unlike the entries, this line does not cut or pad the name, since no column follows it.
  put_format(out, layout.alltime_line, safe_holder, content.alltime->score);
  if (layout.double_rule_prefix != nullptr) {
    put_text(out, layout.double_rule_prefix);
    put_repeated(out, double_rule, rule_length);
    put_text(out, "\n\n");
  }
  put_format(out, layout.month_line, month_name(content.month));
  put_text(out, layout.heading_line);
  put_text(out, layout.single_rule_prefix);
  put_repeated(out, single_rule, rule_length);
  put_text(out, "\n");
  // Slots count from 1 and are read from the last one down, so the sorted table's slot n is
  // printed first: with n = 3 the order is 3, 2, 1. An empty table leaves just the headings.
  for (int slot = content.table->n; slot >= 1; --slot) {
    char safe_name[slot_name_bytes];
    make_name_safe(content.table->slot[slot].name, layout.at_sign_in_names_marked, safe_name);
    put_format(out, layout.entry_line, safe_name, content.table->slot[slot].score);
  }
}

bool write_layout_to(const char* path, const bulletin_layout& layout,
                     const bulletin_content& content, game_directory& directory, bool dry_run,
                     replacement_set* set, bulletin_place* went,
                     const bulletin_place* const* apart_from, std::size_t apart_count) {
  bulletin_file out;
  start_bulletin(out, path);
  put_layout(out, layout, content);
  // No check for an overflow is needed before this call, since save_bulletin looks at out.error
  // first.
  return save_bulletin(out, directory, dry_run, set, went, apart_from, apart_count);
}

}  // namespace

bool write_ansi_bulletin(const char* path, const bulletin_content& content,
                         game_directory& directory, bool dry_run, replacement_set* set,
                         bulletin_place* went, const bulletin_place* const* apart_from,
                         std::size_t apart_count) {
  return write_layout_to(path, ansi_layout, content, directory, dry_run, set, went, apart_from,
                         apart_count);
}

bool write_wildcat_bulletin(const char* path, const bulletin_content& content,
                            game_directory& directory, bool dry_run, replacement_set* set,
                            bulletin_place* went, const bulletin_place* const* apart_from,
                            std::size_t apart_count) {
  return write_layout_to(path, wildcat_layout, content, directory, dry_run, set, went, apart_from,
                         apart_count);
}

void write_plain_bulletin(bulletin_file& out, const bulletin_content& content) {
  put_layout(out, plain_layout, content);
}

}  // namespace zp
