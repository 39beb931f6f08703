/*
 * Runs the built program in a scratch directory and compares its standard output, console text on
 * standard error, exit status and the files it leaves. Each table of cases feeds one parameterized
 * test, which writes the input files, fills a run_request and checks the run_result. Expected
 * console text is kept as coloured pieces, which console_bytes joins into plain or coloured bytes,
 * so the same pieces serve runs with and without a terminal. Runs that get as far as the purge use
 * the dated program with a fixed day in May, which makes April's records the ones to drop.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "tests/process.h"

namespace {

using zp_test::file_exists;
using zp_test::player_bytes;
using zp_test::read_file;
using zp_test::run_program;
using zp_test::run_request;
using zp_test::run_result;
using zp_test::scratch_directory;
using zp_test::write_file;

// A stretch of console text and the ANSI colour (SGR number) it is shown in.
struct console_piece {
  // Only the number is kept: "96" goes out as the sequence ESC [0;96m, whose leading 0 clears
  // earlier attributes first.
  const char* colour;
  std::string text;
};

std::string spaces(int count) {
  return std::string(static_cast<std::size_t>(count), ' ');
}

// The line character takes three bytes in UTF-8, so the 34 of them make 102 bytes and cannot come
// from the string constructor that repeats a single char, as in spaces().
std::string bars() {
  std::string bytes;
  for (int i = 0; i < 34; ++i) {
    bytes += "─";
  }
  return bytes;
}

// The banner's box and lines as a UTF-8 terminal shows them.
const std::vector<console_piece> banner = {
    {"96", spaces(22) + "┌" + bars() + "┐\n\r"},
    {"96", spaces(22) + "│" + spaces(7)},
    {"93", "Z A R K O   P L I M" + spaces(8)},
    {"96", "│\n\r"},
    {"96", spaces(22) + "│" + spaces(8)},
    {"92", "BULLETIN UTILITY" + spaces(10)},
    {"96", "│\n\r"},
    {"96", spaces(22) + "└" + bars() + "┘\n\r"},
    {"32", spaces(30) + "by "},
    {"36", "Ansel Trevoria\n\r"},
    {"92", spaces(33) + "version: "},
    {"97", "1.0\n\r"},
};

// What follows the banner once the configuration has been read: the break
// in the banner's last colour, the purge of April's one player, then the
// one line for a Wildcat! bulletin.
const std::vector<console_piece> wildcat_run = {
    {"97", "\n\n\r"},
    {"97", spaces(30) + "Purging: "},
    {"96", "player.dat"},
    {"36", "  ( "},
    {"93", "1 to player.old"},
    {"36", " )\n\r"},
    {"97", spaces(30) + "Writing: "},
    {"96", "zp.bbs"},
    {"36", "  ( "},
    {"93", "WILDCAT3"},
    {"36", " )\n\r"},
};

// A colour sequence is sent only when the colour changes, and a coloured
// console is put back to the terminal's own colour at the end.
std::string console_bytes(const std::vector<console_piece>& first,
                          const std::vector<console_piece>& then, bool coloured) {
  std::string bytes;
  // Starts empty, which matches no piece's colour, so the first piece of a coloured console always
  // sends its sequence.
  std::string current;
  // The current colour carries over from the first list to the second. The banner ends in 97 and
  // wildcat_run begins in 97, so no sequence is expected between them.
  for (const auto* part : {&first, &then}) {
    for (const console_piece& piece : *part) {
      if (coloured && current != piece.colour) {
        current = piece.colour;
        bytes += "\033[0;" + current + "m";
      }
      bytes += piece.text;
    }
  }
  if (coloured) {
    bytes += "\033[0m";
  }
  return bytes;
}

// The line feeds that standard output carries while the banner itself goes to standard error.
// Tests that expect a refusal before the banner leave this prefix out.
const std::string banner_output = "\n\n\n\n";
// Belongs to standard output and ends it after a completed run. It is expected even when the
// console gets no colour, so it is separate from the reset that console_bytes adds.
const std::string colour_reset = "\033[00;37m\n";

// April's record would win the all-time score if the scan ran before the purge.
const std::string april_and_may_players =
    player_bytes("Old Timer", 4, 900) + player_bytes("May Player", 5, 120);

// Eight lines, each ended by CR LF. The sixth is the bulletin kind, which the console shows in
// capitals as WILDCAT3, the seventh is the path to write, and the eighth is left empty.
const std::string wildcat_configuration = "game\r\n2\r\n3\r\n4\r\n5\r\nwildcat3\r\nzp.bbs\r\n\r\n";

// Has the signature of run_case::prepare, so the table can name it directly. The file name must
// stay the one the cases pass as their argument.
void write_wildcat_configuration(const scratch_directory& scratch) {
  write_file(scratch.file("zp.cfg"), wildcat_configuration);
}

struct run_case {
  const char* name;
  std::vector<std::string> arguments;
  // Null when the case needs no files beyond the player file. It returns void because the ASSERT
  // macros used in some of these functions compile only in a function that returns nothing.
  std::function<void(const scratch_directory&)> prepare;
  // Decides more than the exit status: it also picks the program to run, the console text after
  // the banner, and whether the player file must be purged or left alone.
  bool completes;
  std::string output;  // after the banner's line feeds
};

// The refusals that name a file end without a line feed, unlike the one for a missing argument,
// and the comparison is exact, so the difference matters.
const run_case run_cases[] = {
    {"no_argument",
     {},
     nullptr,
     false,
     "I need the Zarko Plim Config file name on the command line\n"},
    {"missing_file_is_named_as_typed",
     {"sub/../Zarko Plim.CFG"},
     nullptr,
     false,
     "sub/../Zarko Plim.CFG does not exist in this directory"},
    // The name would retitle the operator's terminal if shown raw.
    {"control_bytes_in_name_shown_as_marks",
     {"zp\033]2;OWNED\a.cfg"},
     nullptr,
     false,
     "zp?]2;OWNED?.cfg does not exist in this directory"},
    {"directory_cannot_be_read",
     {"cfgdir"},
     [](const scratch_directory& scratch) {
       // The name exists but is a directory, so the answer must be that it cannot be opened, not
       // that it does not exist.
       ASSERT_EQ(mkdir(scratch.file("cfgdir").c_str(), 0755), 0);
     },
     false,
     "Error opening cfgdir for reading"},
    // There, but not to be looked at: named as a file that cannot be read,
    // whoever runs it.
    {"link_loop_cannot_be_read",
     {"loop.cfg"},
     [](const scratch_directory& scratch) {
       // The link points to its own name, so following it fails with ELOOP, which permissions have
       // no part in.
       ASSERT_EQ(symlink("loop.cfg", scratch.file("loop.cfg").c_str()), 0);
     },
     false,
     "Error opening loop.cfg for reading"},
    {"only_the_first_argument_counts",
     {"missing.cfg", "zp.cfg"},
     write_wildcat_configuration,
     false,
     "missing.cfg does not exist in this directory"},
    {"good_configuration", {"zp.cfg"}, write_wildcat_configuration, true, colour_reset},
    {"second_argument_is_ignored",
     {"zp.cfg", "missing.cfg"},
     write_wildcat_configuration,
     true,
     colour_reset},
    // An option's name is a file name like any other once a file has it.
    {"configuration_named_version",
     {"--version"},
     [](const scratch_directory& scratch) {
       // The same lone argument without such a file prints the version instead, which run_question
       // checks; the file's presence is what turns the word into a configuration name.
       write_file(scratch.file("--version"), wildcat_configuration);
     },
     true,
     colour_reset},
    {"configuration_named_restore",
     {"--restore"},
     [](const scratch_directory& scratch) {
       write_file(scratch.file("--restore"), wildcat_configuration);
     },
     true,
     colour_reset},
    // Beside another argument a file of an option's name does not count.
    {"lone_option_word_is_a_file_name",
     {"-n"},
     [](const scratch_directory& scratch) {
       write_file(scratch.file("-n"), wildcat_configuration);
     },
     true,
     colour_reset},
    {"configuration_named_h",
     {"-h"},
     [](const scratch_directory& scratch) {
       write_file(scratch.file("-h"), wildcat_configuration);
     },
     true,
     colour_reset},
    {"lone_dash_is_a_file_name",
     {"-"},
     [](const scratch_directory& scratch) { write_file(scratch.file("-"), wildcat_configuration); },
     true,
     colour_reset},
    {"double_dash_ends_the_options",
     {"--", "zp.cfg", "-x"},
     write_wildcat_configuration,
     true,
     colour_reset},
};

// GoogleTest finds this overload by the argument's type, so it has to stay in the same namespace
// as the struct. Without it a failure would print the case as raw bytes.
void PrintTo(const run_case& c, std::ostream* out) {
  *out << c.name;
}

class run_sequence : public testing::TestWithParam<run_case> {};

TEST_P(run_sequence, prints_banner_then_result) {
  const run_case& c = GetParam();
  scratch_directory scratch;
  write_file(scratch.file("player.dat"), april_and_may_players);
  if (c.prepare) {
    c.prepare(scratch);
  }
  run_request request;
  // A completing run depends on the month, so it takes the dated program and the date below: on 3
  // May, the record of month 4 is dropped and that of month 5 stays.
  request.program = c.completes ? zp_test::dated_program_path() : zp_test::program_path();
  request.arguments = c.arguments;
  request.directory = scratch.path();
  request.environment = {"ZP_BULL_TEST_DATE=2024-05-03"};
  const run_result result = run_program(request);

  EXPECT_EQ(result.out, banner_output + c.output);
  EXPECT_EQ(result.err,
            console_bytes(banner, c.completes ? wildcat_run : std::vector<console_piece>{}, false));
  if (c.completes) {
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read_file(scratch.file("player.dat")), player_bytes("May Player", 5, 120));
    // Searching backwards from position 0 can match only at the very start, so this asks whether
    // the file begins with the name. May Player's 120 can come first only if Old Timer's 900 was
    // purged before the scan.
    EXPECT_EQ(read_file(scratch.file("zp_bull.dat")).rfind("May Player", 0), 0u);
    EXPECT_NE(read_file(scratch.file("zp.bbs")).find("May"), std::string::npos);
  } else {
    EXPECT_EQ(result.status, 1);
    // April's record is still there, which shows that a run stopped by its configuration never got
    // to the purge.
    EXPECT_EQ(read_file(scratch.file("player.dat")), april_and_may_players);
    EXPECT_FALSE(file_exists(scratch.file("player.bak")));
    EXPECT_FALSE(file_exists(scratch.file("zp_bull.dat")));
    EXPECT_FALSE(file_exists(scratch.file("zp.bbs")));
  }
}

// The case name becomes part of the test's name, so it may hold only letters, digits and
// underscores and must be unique within its table.
INSTANTIATE_TEST_SUITE_P(command_lines, run_sequence, testing::ValuesIn(run_cases),
                         [](const auto& info) { return std::string(info.param.name); });

struct question_case {
  const char* name;
  const char* argument;
  std::string start;                // standard output begins with it
  std::vector<std::string> pieces;  // and holds each of these
  std::string end;                  // and ends with it
};

// The version answer is a single line, so the same text is given as both its start and its end,
// with no pieces between. The help text is checked at its two ends and by a few pieces, so other
// wording in it can change freely.
const question_case question_cases[] = {
    {"help",
     "--help",
     "Usage: zp_bull [--dry-run | --json] [--last-month file] config-file\n",
     {"  line 6  the bulletin kind", "  line 7  the path", "  line 8  the path"},
     "man zp_bull\n"},
    {"version", "--version", "zp_bull 1.0\n", {}, "zp_bull 1.0\n"},
    {"short_help_is_pointed_to_help",
     "-h",
     "Usage: zp_bull [--dry-run | --json] [--last-month file] config-file\n",
     {"-h, --help"},
     "man zp_bull\n"},
};

void PrintTo(const question_case& c, std::ostream* out) {
  *out << c.name;
}

class run_question : public testing::TestWithParam<question_case> {};

// The answer alone, with no banner and nothing in the game's directory read
// or written.
TEST_P(run_question, answers_on_standard_output_only) {
  const question_case& c = GetParam();
  scratch_directory scratch;
  write_file(scratch.file("player.dat"), april_and_may_players);
  run_request request;
  request.program = zp_test::program_path();
  request.arguments = {c.argument};
  request.directory = scratch.path();
  const run_result result = run_program(request);

  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  // substr stops at the end of a shorter output, so too little text shows up as a plain mismatch
  // and not as an exception.
  EXPECT_EQ(result.out.substr(0, c.start.size()), c.start);
  for (const std::string& piece : c.pieces) {
    EXPECT_NE(result.out.find(piece), std::string::npos) << piece;
  }
  // Must come before the subtraction below. With 5 bytes of output and an end of 12, the unsigned
  // difference would wrap to a huge position and substr would throw.
  ASSERT_GE(result.out.size(), c.end.size());
  EXPECT_EQ(result.out.substr(result.out.size() - c.end.size()), c.end);
  EXPECT_EQ(read_file(scratch.file("player.dat")), april_and_may_players);
  EXPECT_FALSE(file_exists(scratch.file("zp_bull.dat")));
  EXPECT_FALSE(file_exists(scratch.file("player.bak")));
}

INSTANTIATE_TEST_SUITE_P(options, run_question, testing::ValuesIn(question_cases),
                         [](const auto& info) { return std::string(info.param.name); });

struct refusal_case {
  const char* name;
  std::vector<std::string> arguments;
  std::string output;
};

// Help counts as an option only when it stands alone; beside a configuration it is reported as
// unknown. Where --restore and a mistyped option come together, the message about --restore wins.
// Control bytes are shown as question marks, so ESC and BEL in the option each become one.
const refusal_case refusal_cases[] = {
    {"short_help_beside_a_configuration",
     {"zp.cfg", "-h"},
     "zp_bull: unknown option -h; zp_bull --help lists the options\n"},
    {"mistyped_option_after_the_configuration",
     {"zp.cfg", "--dryrun"},
     "zp_bull: unknown option --dryrun; zp_bull --help lists the options\n"},
    {"help_beside_a_configuration",
     {"--help", "zp.cfg"},
     "zp_bull: unknown option --help; zp_bull --help lists the options\n"},
    {"restore_beside_a_configuration",
     {"zp.cfg", "--restore"},
     "zp_bull: --restore takes no configuration; run it alone in the game's directory\n"},
    {"restore_before_a_configuration_and_a_mistyped_option",
     {"--restore", "zp.cfg", "--dryrun"},
     "zp_bull: --restore takes no configuration; run it alone in the game's directory\n"},
    {"option_shown_with_marks",
     {"zp.cfg", "-\033]2;x\a"},
     "zp_bull: unknown option -?]2;x?; zp_bull --help lists the options\n"},
    {"both_modes",
     {"--json", "zp.cfg", "-n"},
     "zp_bull: --dry-run and --json cannot go together; zp_bull --help lists the options\n"},
};

void PrintTo(const refusal_case& c, std::ostream* out) {
  *out << c.name;
}

class run_refusal : public testing::TestWithParam<refusal_case> {};

// Refused before the banner, even beside files of those names, and nothing
// in the directory touched.
TEST_P(run_refusal, says_so_and_does_nothing) {
  const refusal_case& c = GetParam();
  scratch_directory scratch;
  write_file(scratch.file("player.dat"), april_and_may_players);
  write_wildcat_configuration(scratch);
  // Alone on the command line, these words would name the files written here. With a second
  // argument beside them they must still be taken as options, so the files are there to tempt the
  // program.
  for (const char* name : {"--help", "--restore", "-n"}) {
    write_file(scratch.file(name), wildcat_configuration);
  }
  run_request request;
  request.program = zp_test::program_path();
  request.arguments = c.arguments;
  request.directory = scratch.path();
  const run_result result = run_program(request);

  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, c.output);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(read_file(scratch.file("player.dat")), april_and_may_players);
  EXPECT_FALSE(file_exists(scratch.file("zp_bull.dat")));
}

INSTANTIATE_TEST_SUITE_P(options, run_refusal, testing::ValuesIn(refusal_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// CI runs as root, who reads any file, so the program is run as nobody there.
TEST(run_sequence_permissions, unreadable_configuration) {
  scratch_directory scratch;
  write_wildcat_configuration(scratch);
  ASSERT_EQ(chmod(scratch.file("zp.cfg").c_str(), 0), 0);
  // The run may be made by a user who does not own the scratch directory, and that user must be
  // able to enter it for the configuration's own mode to be what stops the run.
  ASSERT_EQ(chmod(scratch.path().c_str(), 0755), 0);
  run_request request;
  request.directory = scratch.path();
  if (geteuid() == 0) {
    // The program to test becomes setpriv's last argument, so whatever is appended later is passed
    // on to it. Clearing the supplementary groups keeps root's groups from granting access.
    request.program = "/usr/bin/setpriv";
    request.arguments = {"--reuid=65534", "--regid=65534", "--clear-groups",
                         zp_test::program_path()};
    // A trial run without a configuration. Unless it gives exactly the usual complaint about the
    // missing argument, setpriv is absent or not allowed to switch users, or that user cannot
    // start the program, and the test is skipped because a failure would say nothing about
    // permissions.
    if (access(request.program.c_str(), X_OK) != 0 ||
        run_program(request).out != banner_output +
                                        "I need the Zarko Plim Config file name on the "
                                        "command line\n") {
      GTEST_SKIP() << "cannot run the program as user 65534 here";
    }
  } else if (access(scratch.file("zp.cfg").c_str(), R_OK) == 0) {
    GTEST_SKIP() << "the configuration stays readable without permissions";
  } else {
    request.program = zp_test::program_path();
  }
  // Added only after the trial run, which needs an empty command line. It serves both branches: it
  // follows the program's path under setpriv, and is the sole argument otherwise.
  request.arguments.push_back("zp.cfg");
  const run_result result = run_program(request);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, banner_output + "Error opening zp.cfg for reading");
  EXPECT_EQ(result.err, console_bytes(banner, {}, false));
}

struct terminal_case {
  const char* name;
  std::vector<std::string> environment;
  bool coloured;
};

// NO_COLOR turns colour off only when it has a value, so an empty one leaves the console coloured.
// A dumb terminal gets none either.
const terminal_case terminal_cases[] = {
    {"no_term_set", {}, true},
    {"xterm", {"TERM=xterm"}, true},
    {"empty_no_color", {"TERM=xterm", "NO_COLOR="}, true},
    {"no_color", {"TERM=xterm", "NO_COLOR=1"}, false},
    {"dumb_terminal", {"TERM=dumb"}, false},
};

void PrintTo(const terminal_case& c, std::ostream* out) {
  *out << c.name;
}

class run_on_terminal : public testing::TestWithParam<terminal_case> {};

TEST_P(run_on_terminal, colours_the_console_only) {
  const terminal_case& c = GetParam();
  scratch_directory scratch;
  write_file(scratch.file("player.dat"), april_and_may_players);
  write_wildcat_configuration(scratch);
  run_request request;
  request.program = zp_test::dated_program_path();
  request.arguments = {"zp.cfg"};
  request.directory = scratch.path();
  request.environment = c.environment;
  // Appended to the case's own variables, not assigned, so TERM and NO_COLOR reach the program as
  // well.
  request.environment.push_back("ZP_BULL_TEST_DATE=2024-05-03");
  request.console_on_terminal = true;
  const run_result result = run_program(request);

  EXPECT_EQ(result.status, 0);
  // The same for every case: the environment may change the colours of the console, but not a byte
  // of standard output.
  EXPECT_EQ(result.out, banner_output + colour_reset);
  EXPECT_EQ(result.err, console_bytes(banner, wildcat_run, c.coloured));
}

INSTANTIATE_TEST_SUITE_P(environments, run_on_terminal, testing::ValuesIn(terminal_cases),
                         [](const auto& info) { return std::string(info.param.name); });

struct purge_line_case {
  const char* name;
  const char* player_file;
  std::string players;
  // Makes the run fail after the purge, to show that the purge line does not depend on how the run
  // ends.
  bool alltime_unreadable;
  // Empty when the purge has nothing to drop, in which case no purge line may appear at all.
  std::string line;  // between the configuration's break and "Writing:"
  int status;
};

// Numbers the names and scores from 0, so the records differ from each other: a count of 2 gives
// "april 0" with score 0 and "april 1" with score 1.
std::string april_players(int count) {
  std::string bytes;
  for (int i = 0; i < count; ++i) {
    bytes += player_bytes("april " + std::to_string(i), 4, i);
  }
  return bytes;
}

void PrintTo(const purge_line_case& c, std::ostream* out) {
  *out << c.name;
}

// In the first case April's records lie on both sides of May's, and the count must add up both
// runs: 30 + 27 = 57. The four bytes "part" are less than a whole record, so they are moved but
// counted as 0, and the line is still shown.
const purge_line_case purge_line_cases[] = {
    {"records_moved", "player.dat",
     april_players(30) + player_bytes("may", 5, 1) + april_players(27), false,
     spaces(30) + "Purging: player.dat  ( 57 to player.old )\n\r", 0},
    {"only_a_part_record_moved", "player.dat", player_bytes("may", 5, 1) + "part", false,
     spaces(30) + "Purging: player.dat  ( 0 to player.old )\n\r", 0},
    {"dos_spelling", "PLAYER.DAT", april_players(1), false,
     spaces(30) + "Purging: PLAYER.DAT  ( 1 to PLAYER.OLD )\n\r", 0},
    // The new player.dat is in place whatever fails after it.
    {"shown_though_the_run_then_fails", "player.dat", april_players(2), true,
     spaces(30) + "Purging: player.dat  ( 2 to player.old )\n\r", 1},
    {"nothing_to_drop", "player.dat", player_bytes("may", 5, 1), false, "", 0},
};

class purge_line : public testing::TestWithParam<purge_line_case> {};

TEST_P(purge_line, shows_what_the_purge_moved) {
  const purge_line_case& c = GetParam();
  scratch_directory scratch;
  write_wildcat_configuration(scratch);
  write_file(scratch.file(c.player_file), c.players);
  if (c.alltime_unreadable) {
    // A directory under the all-time file's name cannot be read as a file, even by root, so this
    // works whoever runs the test.
    ASSERT_EQ(mkdir(scratch.file("zp_bull.dat").c_str(), 0755), 0);
  }
  run_request request;
  request.program = zp_test::dated_program_path();
  request.arguments = {"zp.cfg"};
  request.directory = scratch.path();
  request.environment = {"ZP_BULL_TEST_DATE=2024-05-03"};
  const run_result result = run_program(request);

  EXPECT_EQ(result.status, c.status) << result.out;
  // The end of the banner's version line followed by the break that is sent once the configuration
  // has been read. The bytes are plain because the console is not a terminal here.
  const std::string after_banner = "version: 1.0\n\r\n\n\r";
  const std::size_t at = result.err.find(after_banner);
  // Has to stop the test when the text is missing, since the position computed from npos below
  // would be meaningless.
  ASSERT_NE(at, std::string::npos);
  const std::string rest = result.err.substr(at + after_banner.size());
  // Compares everything up to the end of the console text, so an extra line fails too. A run that
  // cannot read the all-time file stops before it reports writing a bulletin.
  EXPECT_EQ(
      rest,
      c.line + (c.alltime_unreadable ? "" : spaces(30) + "Writing: zp.bbs  ( WILDCAT3 )\n\r"));
}

INSTANTIATE_TEST_SUITE_P(counts, purge_line, testing::ValuesIn(purge_line_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
