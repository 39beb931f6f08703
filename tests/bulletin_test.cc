// The bulletins as the BBS's callers get them: whole files compared with the
// expected ones in tests/golden (made by tests/golden/make_golden.py from the
// layouts, not from the program), the choice of bulletins by kind, the entry
// line's fields, names that hold codes and the failures to create a bulletin.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <ostream>
#include <string>

#include "bulletins/bulletins.h"
#include "bulletins/title.h"
#include "tests/inside_scratch_directory.h"
#include "tests/may_players.h"
#include "tests/process.h"

namespace {

using zp_test::configuration;
using zp_test::file_exists;
using zp_test::read_file;
using zp_test::run_program;
using zp_test::run_result;
using zp_test::scratch_directory;
using zp_test::write_file;

using zp_test::may_holder_file;
using zp_test::may_player_file;

const char* const may_date = "2024-05-03";
const char* const july_date = "2024-07-01";  // nobody played: every record is purged

const char* const main_name = "zarko.bbs";
const char* const plain_name = "zarko.txt";

struct game_directory {
  scratch_directory directory;

  explicit game_directory(bool with_holder) {
    write_file(directory.file("player.dat"), may_player_file());
    if (with_holder) {
      write_file(directory.file("zp_bull.dat"), may_holder_file());
    }
  }

  run_result run(const std::string& date, const std::string& kind, const std::string& main_path,
                 const std::string& plain_path) const {
    write_file(directory.file("zarko.cfg"), configuration(kind, main_path, plain_path));
    return run_program({zp_test::dated_program_path(),
                        {"zarko.cfg"},
                        directory.path(),
                        {"ZP_BULL_TEST_DATE=" + date}});
  }

  std::string bulletin(const std::string& name) const {
    return read_file(directory.file(name));
  }
};

std::string golden(const std::string& name) {
  const std::string bytes = read_file(zp_test::source_path("tests/golden/" + name));
  EXPECT_FALSE(bytes.empty()) << "missing golden file " << name;
  return bytes;
}

// What standard output holds after a run: the banner's line feeds, any
// bulletin messages, the colour reset.
std::string output_with(const std::string& messages) {
  return "\n\n\n\n" + messages + "\033[00;37m\n";
}

std::string writing_line(const std::string& path, const std::string& kind) {
  return "                              Writing: " + path + "  ( " + kind + " )\n\r";
}

// The console from the first "Writing:" line to its end.
std::string writing_lines(const run_result& result) {
  const std::size_t start = result.err.find("                              Writing: ");
  return start == std::string::npos ? std::string() : result.err.substr(start);
}

// Names the first line that differs, which says more than two long dumps.
void expect_same_bulletin(const std::string& actual, const std::string& expected,
                          const std::string& what) {
  if (actual == expected) {
    return;
  }
  std::size_t line = 1;
  std::size_t line_start = 0;
  std::size_t i = 0;
  for (; i < actual.size() && i < expected.size() && actual[i] == expected[i]; ++i) {
    if (actual[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  ADD_FAILURE() << what << " differs from its golden file in line " << line << " (byte " << i
                << ")\n  written:  " << testing::PrintToString(actual.substr(line_start, 100))
                << "\n  expected: " << testing::PrintToString(expected.substr(line_start, 100));
}

// DOS text: every line, blank ones too, ends in CR LF, and there is no bare
// LF or CR that a caller's terminal would show as a broken line.
void expect_dos_lines(const std::string& bytes, const std::string& what) {
  ASSERT_GE(bytes.size(), 2u) << what;
  EXPECT_EQ(bytes.substr(bytes.size() - 2), "\r\n") << what << " does not end its last line";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\n') {
      EXPECT_TRUE(i > 0 && bytes[i - 1] == '\r') << what << ": bare LF at byte " << i;
    } else if (bytes[i] == '\r') {
      EXPECT_TRUE(i + 1 < bytes.size() && bytes[i + 1] == '\n')
          << what << ": CR without LF at byte " << i;
    }
  }
}

struct golden_case {
  const char* name;
  const char* date;
  bool with_holder;
  const char* kind;
  const char* main_golden;
  const char* plain_golden;  // nullptr: no plain bulletin is written
};

const golden_case golden_cases[] = {
    {"may_ansi_and_plain", may_date, true, "ANSI", "may.ans", "may.txt"},
    {"may_wildcat", may_date, true, "WILDCAT3", "may.wc3", nullptr},
    // No player this month and no zp_bull.dat: each bulletin ends after its
    // line of single rules, and the holder is the blank name with 0.
    {"july_empty_ansi_and_plain", july_date, false, "ANSI", "july.ans", "july.txt"},
    {"july_empty_wildcat", july_date, false, "WILDCAT3", "july.wc3", nullptr},
};

void PrintTo(const golden_case& c, std::ostream* out) {
  *out << c.name;
}

class golden_bulletins : public testing::TestWithParam<golden_case> {};

TEST_P(golden_bulletins, match_byte_for_byte) {
  const golden_case& c = GetParam();
  const game_directory game(c.with_holder);
  const run_result result = game.run(c.date, c.kind, main_name, plain_name);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, output_with(""));

  const std::string main_bulletin = game.bulletin(main_name);
  expect_same_bulletin(main_bulletin, golden(c.main_golden), c.main_golden);
  expect_dos_lines(main_bulletin, main_name);
  if (c.plain_golden == nullptr) {
    EXPECT_FALSE(file_exists(game.directory.file(plain_name)));
  } else {
    const std::string plain_bulletin = game.bulletin(plain_name);
    expect_same_bulletin(plain_bulletin, golden(c.plain_golden), c.plain_golden);
    expect_dos_lines(plain_bulletin, plain_name);
  }
}

INSTANTIATE_TEST_SUITE_P(bulletins, golden_bulletins, testing::ValuesIn(golden_cases),
                         [](const auto& info) { return std::string(info.param.name); });

struct kind_case {
  const char* name;
  std::string kind;
  std::string plain_path;
  const char* main_golden;  // may.ans or may.wc3
  bool plain_written;       // then it must match may.txt
  std::string console;      // the "Writing:" lines, as UTF-8
};

const kind_case kind_cases[] = {
    {"lower_case_wildcat3_alone", "wildcat3", plain_name, "may.wc3", false,
     writing_line(main_name, "WILDCAT3")},
    {"wildcat3_suppresses_plain", "WILDCAT3", plain_name, "may.wc3", false,
     writing_line(main_name, "WILDCAT3")},
    {"longer_than_wildcat3_adds_plain", "WILDCAT3X", plain_name, "may.wc3", true,
     writing_line(main_name, "WILDCAT3X") + writing_line(plain_name, "MONO")},
    {"trailing_blank_makes_it_longer", "wildcat3 ", plain_name, "may.wc3", true,
     writing_line(main_name, "WILDCAT3 ") + writing_line(plain_name, "MONO")},
    {"empty_kind_is_ansi_alone", "", plain_name, "may.ans", false, writing_line(main_name, "")},
    {"w_is_a_beginning_of_wildcat3", "W", plain_name, "may.ans", false,
     writing_line(main_name, "W")},
    {"wildcat_without_3_is_ansi_alone", "wildcat", plain_name, "may.ans", false,
     writing_line(main_name, "WILDCAT")},
    {"other_wildcat_is_ansi_and_plain", "WILDCAT4", plain_name, "may.ans", true,
     writing_line(main_name, "WILDCAT4") + writing_line(plain_name, "MONO")},
    {"lower_case_ansi_and_plain", "ansi", plain_name, "may.ans", true,
     writing_line(main_name, "ANSI") + writing_line(plain_name, "MONO")},
    {"ansi_without_plain_path", "ANSI", "", "may.ans", false, writing_line(main_name, "ANSI")},
    // Only a to z are raised; the CP437 byte stays and shows as its glyph.
    {"cp437_letter_in_kind_kept", "ansi\x84", plain_name, "may.ans", true,
     writing_line(main_name, "ANSI\xC3\xA4") + writing_line(plain_name, "MONO")},
    {"cp437_path_shown_as_utf8", "ANSI", "z\x84rko.txt", "may.ans", true,
     writing_line(main_name, "ANSI") + writing_line("z\xC3\xA4rko.txt", "MONO")},
};

void PrintTo(const kind_case& c, std::ostream* out) {
  *out << c.name;
}

class bulletin_kinds : public testing::TestWithParam<kind_case> {};

TEST_P(bulletin_kinds, choose_the_bulletins_and_say_so) {
  const kind_case& c = GetParam();
  const game_directory game(true);
  const run_result result = game.run(may_date, c.kind, main_name, c.plain_path);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, output_with(""));
  EXPECT_EQ(writing_lines(result), c.console);
  expect_same_bulletin(game.bulletin(main_name), golden(c.main_golden), c.main_golden);
  if (c.plain_path.empty()) {
    return;
  }
  if (c.plain_written) {
    expect_same_bulletin(game.bulletin(c.plain_path), golden("may.txt"), "may.txt");
  } else {
    EXPECT_FALSE(file_exists(game.directory.file(c.plain_path)));
  }
}

INSTANTIATE_TEST_SUITE_P(kinds, bulletin_kinds, testing::ValuesIn(kind_cases),
                         [](const auto& info) { return std::string(info.param.name); });

std::string open_failure(const std::string& path, const std::string& reason) {
  return "Error opening bulletins to write: " + path + ": " + reason + "\n";
}

const std::string no_such_file = std::strerror(ENOENT);

struct failure_case {
  const char* name;
  std::string kind;  // upper case already, as the console shows it
  std::string main_path;
  std::string plain_path;
  std::string messages;     // between the banner's line feeds and the colour reset
  const char* main_golden;  // nullptr: nothing to compare
  const char* plain_golden;
};

const failure_case failure_cases[] = {
    {"ansi_main_cannot_be_created", "ANSI", "missing/zarko.bbs", plain_name,
     open_failure("missing/zarko.bbs", no_such_file), nullptr, "may.txt"},
    {"wildcat_main_cannot_be_created", "WILDCAT3X", "missing/zarko.bbs", plain_name,
     open_failure("missing/zarko.bbs", no_such_file), nullptr, "may.txt"},
    {"empty_main_path", "ANSI", "", plain_name, open_failure("", no_such_file), nullptr, "may.txt"},
    {"plain_cannot_be_created", "ANSI", main_name, "missing/zarko.txt",
     open_failure("missing/zarko.txt", no_such_file), "may.ans", nullptr},
    {"neither_can_be_created", "ANSI", "missing/zarko.bbs", "missing/zarko.txt",
     open_failure("missing/zarko.bbs", no_such_file) +
         open_failure("missing/zarko.txt", no_such_file),
     nullptr, nullptr},
    // A device is neither written nor emptied, whatever it would take.
    {"main_is_a_device", "ANSI", "/dev/null", plain_name,
     open_failure("/dev/null", "is not a regular file"), nullptr, "may.txt"},
    {"plain_is_a_device", "WILDCAT3X", main_name, "/dev/null",
     open_failure("/dev/null", "is not a regular file"), "may.wc3", nullptr},
    {"main_ends_in_a_slash", "ANSI", "zarko/", plain_name,
     open_failure("zarko/", std::strerror(EISDIR)), nullptr, "may.txt"},
    {"main_is_the_game_directory", "ANSI", ".", plain_name,
     open_failure(".", std::strerror(EISDIR)), nullptr, "may.txt"},
};

void PrintTo(const failure_case& c, std::ostream* out) {
  *out << c.name;
}

class bulletin_failures : public testing::TestWithParam<failure_case> {};

// A bulletin that cannot be made is reported and the run goes on to the next
// one; the scores are saved, so the run still counts as completed.
TEST_P(bulletin_failures, are_reported_and_the_run_goes_on) {
  const failure_case& c = GetParam();
  const game_directory game(true);
  const run_result result = game.run(may_date, c.kind, c.main_path, c.plain_path);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, output_with(c.messages));
  EXPECT_EQ(writing_lines(result),
            writing_line(c.main_path, c.kind) + writing_line(c.plain_path, "MONO"));
  if (c.main_golden != nullptr) {
    expect_same_bulletin(game.bulletin(c.main_path), golden(c.main_golden), c.main_golden);
  }
  if (c.plain_golden != nullptr) {
    expect_same_bulletin(game.bulletin(c.plain_path), golden(c.plain_golden), c.plain_golden);
  }
}

INSTANTIATE_TEST_SUITE_P(paths, bulletin_failures, testing::ValuesIn(failure_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The three layouts written in-process for a table of one player, so that
// every entry-line field can be shown on its own.
struct written_layouts {
  std::string ansi;
  std::string wildcat;
  std::string plain;
};

written_layouts write_all_layouts(const zp::top_ten& table, const zp::alltime_record& holder) {
  const scratch_directory directory;
  const zp::bulletin_content content{&table, &holder, 5};
  const std::string ansi_path = directory.file("a");
  const std::string wildcat_path = directory.file("w");
  const std::string plain_path = directory.file("p");
  EXPECT_TRUE(
      zp::write_ansi_bulletin(ansi_path.c_str(), content, zp_test::listed_here(), false, nullptr));
  EXPECT_TRUE(zp::write_wildcat_bulletin(wildcat_path.c_str(), content, zp_test::listed_here(),
                                         false, nullptr));
  static zp::bulletin_file out;
  zp::start_bulletin(out, plain_path.c_str());
  zp::write_plain_bulletin(out, content);
  EXPECT_TRUE(zp::save_bulletin(out, zp_test::listed_here(), false, nullptr));
  return {read_file(ansi_path), read_file(wildcat_path), read_file(plain_path)};
}

// The line before the last line end: the one entry line of a one-player table.
std::string last_line(const std::string& bytes) {
  if (bytes.size() < 2) {
    return "";
  }
  const std::size_t end = bytes.size() - 2;
  const std::size_t start = bytes.rfind("\r\n", end - 1);
  return bytes.substr(start == std::string::npos ? 0 : start + 2, end - (start + 2));
}

std::string line_with_prefix(const std::string& bytes, const std::string& prefix) {
  const std::size_t start = bytes.find(prefix);
  if (start == std::string::npos) {
    return "";
  }
  return bytes.substr(start, bytes.find("\r\n", start) - start);
}

zp::alltime_record holder_named(const char* name, std::int16_t score) {
  zp::alltime_record holder{};
  std::strncpy(holder.name, name, sizeof holder.name - 1);
  holder.score = score;
  return holder;
}

struct entry_case {
  const char* name;
  std::string player;
  std::int16_t score;
  std::string field;  // the name as written, exactly 30 bytes
  std::string score_field;
};

const entry_case entry_cases[] = {
    {"minus_five", "Nox", -5, "Nox                           ", "    -5"},
    {"zero", "Dot", 0, "Dot                           ", "     0"},
    {"five_digits", "Raymond", 12345, "Raymond                       ", " 12345"},
    {"largest_score", "Max", 32767, "Max                           ", " 32767"},
    {"lowest_score_fills_the_field", "Min", -32768, "Min                           ", "-32768"},
    {"empty_name_is_all_blanks", "", 1, "                              ", "     1"},
    {"thirty_fits_exactly", "Raymond Exactly Thirty Letters", 1, "Raymond Exactly Thirty Letters",
     "     1"},
    {"thirty_one_cut", "Raymond Exactly Thirty Letters!", 1, "Raymond Exactly Thirty Letters",
     "     1"},
    {"longest_record_name_cut", "Ottoline Bartholomew Quackenbush!", 1,
     "Ottoline Bartholomew Quackenbu", "     1"},
    // Control bytes would move a caller's cursor or reprogram the terminal;
    // a line feed would also become a line end of its own.
    {"escape_replaced", "Bad\x1b[2Jguy", 9, "Bad?[2Jguy                    ", "     9"},
    {"delete_replaced", "Del\x7f", 9, "Del?                          ", "     9"},
    {"line_end_and_tab_replaced", "Two\r\nLines\tHere", 9, "Two??Lines?Here               ",
     "     9"},
    {"lowest_and_highest_controls", std::string("\x01x\x1f"), 9, "?x?                           ",
     "     9"},
    // CP437 letters and box characters are the game's own text and stay.
    {"cp437_bytes_kept", "Zo\x89 \xDB\xFF", 9, "Zo\x89 \xDB\xFF                        ", "     9"},
};

void PrintTo(const entry_case& c, std::ostream* out) {
  *out << c.name;
}

class entry_lines : public testing::TestWithParam<entry_case> {};

TEST_P(entry_lines, write_name_and_score_fields) {
  const entry_case& c = GetParam();
  ASSERT_EQ(c.field.size(), 30u);
  ASSERT_EQ(c.score_field.size(), 6u);
  zp::top_ten table{};
  table.n = 1;
  std::strncpy(table.slot[1].name, c.player.c_str(), sizeof table.slot[1].name - 1);
  table.slot[1].score = c.score;
  const written_layouts written = write_all_layouts(table, holder_named("Holder", 1));
  EXPECT_EQ(last_line(written.ansi),
            "            \033[0;1;32m" + c.field + "   \033[0;36;1m" + c.score_field);
  EXPECT_EQ(last_line(written.wildcat), "        @0A@" + c.field + "   @0B@" + c.score_field);
  EXPECT_EQ(last_line(written.plain), "        " + c.field + "   " + c.score_field);
}

INSTANTIATE_TEST_SUITE_P(fields, entry_lines, testing::ValuesIn(entry_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(bulletin_alltime_line, shows_the_holder_with_control_bytes_replaced) {
  zp::top_ten table{};
  const written_layouts written = write_all_layouts(table, holder_named("Ann\x1b[5m\x89\x7f", -12));
  EXPECT_EQ(line_with_prefix(written.plain, "    ALL TIME"),
            "    ALL TIME HIGH SCORE: Ann?[5m\x89?   -12");
  EXPECT_EQ(line_with_prefix(written.wildcat, "    @0E@"),
            "    @0E@ALL TIME HIGH SCORE: @0F@Ann?[5m\x89?   @07@-12");
  EXPECT_EQ(line_with_prefix(written.ansi, "    \033[0;1;33m"),
            "    \033[0;1;33mALL TIME HIGH SCORE: \033[00;37;1mAnn?[5m\x89?   \033[00;37m-12");
}

// Wildcat! runs an @-code wherever it stands in a display file, so a name
// holding one would clear or recolour every caller's screen. Only that
// bulletin shows the name's '@' as '?'; the others and zp_bull.dat keep it.
TEST(bulletin_names, run_no_wildcat_codes) {
  const scratch_directory directory;
  write_file(directory.file("player.dat"), zp_test::player_bytes("@CLS@@0C@Evil", 5, 900) +
                                               zp_test::player_bytes("Ann@0C@", 5, 10));
  const std::string holder = zp_test::alltime_bytes("@PAUSE@Boss", 30000);
  write_file(directory.file("zp_bull.dat"), holder);
  const auto run_with = [&directory](const char* kind) {
    write_file(directory.file("zarko.cfg"), configuration(kind, main_name, plain_name));
    const run_result result = run_program({zp_test::dated_program_path(),
                                           {"zarko.cfg"},
                                           directory.path(),
                                           {"ZP_BULL_TEST_DATE=2024-05-03"}});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, output_with(""));
  };
  const auto has_line = [](const std::string& bytes, const std::string& line) {
    return bytes.find("\r\n" + line + "\r\n") != std::string::npos;
  };
  const std::string evil = "@CLS@@0C@Evil                 ";
  const std::string ann = "Ann@0C@                       ";
  const std::string evil_marked = "?CLS??0C?Evil                 ";
  const std::string ann_marked = "Ann?0C?                       ";

  run_with("WILDCAT3X");
  const std::string wildcat = read_file(directory.file(main_name));
  EXPECT_TRUE(has_line(wildcat, "    @0E@ALL TIME HIGH SCORE: @0F@?PAUSE?Boss   @07@30000"));
  EXPECT_TRUE(has_line(wildcat, "        @0A@" + evil_marked + "   @0B@   900"));
  EXPECT_TRUE(has_line(wildcat, "        @0A@" + ann_marked + "   @0B@    10"));
  for (const char* code : {"@CLS@", "@0C@", "@PAUSE@"}) {
    EXPECT_EQ(wildcat.find(code), std::string::npos) << code;
  }
  const std::string plain = read_file(directory.file(plain_name));
  EXPECT_TRUE(has_line(plain, "    ALL TIME HIGH SCORE: @PAUSE@Boss   30000"));
  EXPECT_TRUE(has_line(plain, "        " + evil + "      900"));
  EXPECT_TRUE(has_line(plain, "        " + ann + "       10"));

  run_with("ANSI");
  const std::string ansi = read_file(directory.file(main_name));
  EXPECT_TRUE(has_line(
      ansi, "    \033[0;1;33mALL TIME HIGH SCORE: \033[00;37;1m@PAUSE@Boss   \033[00;37m30000"));
  EXPECT_TRUE(has_line(ansi, "            \033[0;1;32m" + evil + "   \033[0;36;1m   900"));
  EXPECT_TRUE(has_line(ansi, "            \033[0;1;32m" + ann + "   \033[0;36;1m    10"));
  EXPECT_EQ(read_file(directory.file("zp_bull.dat")), holder);
}

// Whatever the letters look like, they keep the grid: three columns each, one
// blank column between letters, five between the words, no blanks at a row's
// end, and in ANSI the run between the words as one cursor-forward.
TEST(bulletin_title, rows_keep_the_letter_grid) {
  constexpr std::size_t first_word_end = 5 * 3 + 4;
  constexpr std::size_t second_word_start = first_word_end + 5;
  constexpr std::size_t letter_gaps[] = {3, 7, 11, 15, 27, 31, 35};
  for (int row = 0; row < zp::title_rows; ++row) {
    SCOPED_TRACE("row " + std::to_string(row));
    char plain_row[256];
    char ansi_row[256];
    const std::string plain(plain_row, zp::title_row(row, false, plain_row, sizeof plain_row));
    const std::string ansi(ansi_row, zp::title_row(row, true, ansi_row, sizeof ansi_row));
    ASSERT_GT(plain.size(), second_word_start);
    EXPECT_LE(plain.size(), second_word_start + 4 * 3 + 3);
    EXPECT_NE(plain.back(), ' ');
    EXPECT_EQ(plain.substr(first_word_end, 5), "     ");
    for (std::size_t gap : letter_gaps) {
      if (gap < plain.size()) {
        EXPECT_EQ(plain[gap], ' ') << "column " << gap;
      }
    }
    const std::size_t blank_run_start = plain.find_last_not_of(' ', first_word_end - 1) + 1;
    EXPECT_EQ(ansi, plain.substr(0, blank_run_start) + "\033[" +
                        std::to_string(second_word_start - blank_run_start) + "C" +
                        plain.substr(second_word_start));
  }
}

}  // namespace
