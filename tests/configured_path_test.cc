// Lines 6 to 8 of the configuration that cannot be what the sysop meant: a
// path from DOS, one that ends in a blank, a line a NUL byte cuts short, or
// a plain copy that would overwrite the main bulletin, is told and not
// written.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/process.h"

namespace {

using zp_test::configuration;
using zp_test::file_exists;
using zp_test::player_bytes;
using zp_test::read_file;
using zp_test::run_request;
using zp_test::run_result;
using zp_test::scratch_directory;
using zp_test::write_file;

// One row: a configuration and what the run must make of it. `name` becomes part of the test's
// name, so it has to be unique and hold only letters, digits and underscores. The paths and the
// kind are std::string because some rows carry a NUL byte. A file in neither list is not looked
// at.
struct path_case {
  const char* name;
  std::string kind;
  std::string main_path;
  std::string plain_path;
  std::string said;                      // between the banner and the colour reset
  std::vector<std::string> written;      // bulletins made
  std::vector<std::string> not_written;  // names that must not appear
  bool writing_shown;                    // the console shows a "Writing:" line
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// path_case; without it a failing row is printed as raw bytes.
void PrintTo(const path_case& c, std::ostream* out) {
  *out << c.name;
}

// Has to stay above path_cases: both are initialised at run time, in order of definition, and the
// rows append this string.
const std::string dos_reason = ": a DOS path; give the bulletin's Linux path\n";

// Rows with a NUL give the length explicitly, as in std::string("zp\0.txt", 7); built from the
// literal alone, that path would be just "zp". Some rows mark the edge of a rule: "d:zp.txt" has
// its colon second and is refused, while "zp:1.ans" has it third and is written. The rows with a
// blank at the end of a name also list the trimmed name as not written, so a run that quietly
// dropped the blank would fail.
const path_case path_cases[] = {
    {"folder_named_with_a_slash",
     "ANSI",
     "zp.ans",
     "/tmp/",
     "Error opening bulletins to write: /tmp/: Is a directory\n",
     {"zp.ans"},
     {},
     true},
    {"dos_path_of_the_main_bulletin",
     "ANSI",
     "C:\\WC30\\BULL\\ZARKO.BBS",
     "zp.txt",
     "Error opening bulletins to write: C:\\WC30\\BULL\\ZARKO.BBS" + dos_reason,
     {"zp.txt"},
     {"C:\\WC30\\BULL\\ZARKO.BBS"},
     true},
    {"drive_letter_alone",
     "ANSI",
     "zp.ans",
     "d:zp.txt",
     "Error opening bulletins to write: d:zp.txt" + dos_reason,
     {"zp.ans"},
     {"d:zp.txt"},
     true},
    {"backslash_alone",
     "ANSI",
     "bull\\zp.ans",
     "zp.txt",
     "Error opening bulletins to write: bull\\zp.ans" + dos_reason,
     {"zp.txt"},
     {"bull\\zp.ans"},
     true},
    {"dos_path_shown_with_marks",
     "ANSI",
     "C:\\\033]2;x\a",
     "",
     "Error opening bulletins to write: C:\\?]2;x?" + dos_reason,
     {},
     {},
     true},
    {"blank_at_the_end_of_the_main_path",
     "ANSI",
     "zp.ans ",
     "zp.txt",
     "Error opening bulletins to write: \"zp.ans \": ends in a blank; remove it from line 7 of "
     "zarko.cfg\n",
     {"zp.txt"},
     {"zp.ans ", "zp.ans"},
     true},
    {"tab_at_the_end_of_the_plain_path",
     "ANSI",
     "zp.ans",
     "zp.txt\t",
     "Error opening bulletins to write: \"zp.txt?\": ends in a blank; remove it from line 8 of "
     "zarko.cfg\n",
     {"zp.ans"},
     {"zp.txt\t", "zp.txt"},
     true},
    {"plain_path_of_blanks_only",
     "ANSI",
     "zp.ans",
     "   ",
     "Error opening bulletins to write: \"   \": ends in a blank; remove it from line 8 of "
     "zarko.cfg\n",
     {"zp.ans"},
     {"   "},
     true},
    {"blank_inside_a_path_is_part_of_the_name", "ANSI", "zp 1.ans", "", "", {"zp 1.ans"}, {}, true},
    {"colon_further_on_is_a_linux_path", "ANSI", "zp:1.ans", "", "", {"zp:1.ans"}, {}, true},
    {"nul_in_the_main_path",
     "ANSI",
     std::string("zp_\0bull.ans", 12),
     "zp.txt",
     "Error opening bulletins to write: zp_: holds a NUL byte\n",
     {"zp.txt"},
     {"zp_"},
     true},
    {"nul_in_the_plain_path",
     "ANSI",
     "zp.ans",
     std::string("zp\0.txt", 7),
     "Error opening bulletins to write: zp: holds a NUL byte\n",
     {"zp.ans"},
     {"zp"},
     true},
    {"unused_plain_path_is_not_judged",
     "WILDCAT3",
     "zp.bbs",
     "C:\\ZP.TXT",
     "",
     {"zp.bbs"},
     {},
     true},
    {"nul_in_the_kind",
     std::string("WILD\0CAT3", 9),
     "zp.bbs",
     "zp.txt",
     "Error reading zarko.cfg: line 6 (the bulletin kind) holds a NUL byte\n",
     {},
     {"zp.bbs", "zp.txt"},
     false},
};

class configured_path : public testing::TestWithParam<path_case> {};

TEST_P(configured_path, is_told_and_left_unwritten) {
  const path_case& c = GetParam();
  scratch_directory game;
  write_file(game.file("zarko.cfg"), configuration(c.kind, c.main_path, c.plain_path));
  // The run is dated in May, month 5. Old Ann's 800 is the better score but belongs to month 4, so
  // her record must go and Cyd's 300 must become the all-time high.
  write_file(game.file("player.dat"),
             player_bytes("Old Ann", 4, 800) + player_bytes("Cyd", 5, 300));
  run_request request;
  request.program = zp_test::dated_program_path();
  request.arguments = {"zarko.cfg"};
  request.directory = game.path();
  // The dated program exits with status 2 when this is not set.
  request.environment = {"ZP_BULL_TEST_DATE=2024-05-03"};
  const run_result result = zp_test::run_program(request);

  // A refused path is not a failed run: each row expects status 0, even the one where neither
  // bulletin is made.
  EXPECT_EQ(result.status, 0);
  // Compared whole, so a second message, or one in the wrong place, fails the row too.
  EXPECT_EQ(result.out, "\n\n\n\n" + c.said + "\033[00;37m\n");
  EXPECT_EQ(result.err.find("Writing: ") != std::string::npos, c.writing_shown);
  // The scores are done whatever became of the bulletins.
  EXPECT_EQ(read_file(game.file("player.dat")), player_bytes("Cyd", 5, 300));
  // rfind from position 0 can match only at the very start, which makes this a prefix test. The
  // test wrote no zp_bull.dat, so the run itself must have created it.
  EXPECT_EQ(read_file(game.file("zp_bull.dat")).rfind("Cyd", 0), 0u);
  for (const std::string& name : c.written) {
    EXPECT_TRUE(file_exists(game.file(name))) << name;
  }
  for (const std::string& name : c.not_written) {
    EXPECT_FALSE(file_exists(game.file(name))) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(lines, configured_path, testing::ValuesIn(path_cases),
                         [](const auto& info) { return std::string(info.param.name); });

struct same_file_case {
  const char* name;
  std::string plain_path;
  std::function<void(const scratch_directory&)> prepare;
};

void PrintTo(const same_file_case& c, std::ostream* out) {
  *out << c.name;
}

const same_file_case same_file_cases[] = {
    {"same_name", "zp.ans", [](const scratch_directory&) {}},
    {"same_entry_by_another_path", "./zp.ans", [](const scratch_directory&) {}},
    // Before the first night the link leads to no file yet.
    {"symbolic_link_to_it", "copy.txt",
     [](const scratch_directory& game) {
       // The target is relative, so it is resolved from the link's own folder and stays inside the
       // scratch directory.
       ASSERT_EQ(symlink("zp.ans", game.file("copy.txt").c_str()), 0);
     }},
    {"second_name_of_it", "copy.txt",
     [](const scratch_directory& game) {
       // A hard link needs an existing file, so the main bulletin is written first.
       write_file(game.file("zp.ans"), "last night's bulletin");
       ASSERT_EQ(link(game.file("zp.ans").c_str(), game.file("copy.txt").c_str()), 0);
     }},
};

class lines_7_and_8 : public testing::TestWithParam<same_file_case> {};

// The plain copy is refused at its turn, in the dry run as on the night, and
// the main bulletin keeps its colours.
TEST_P(lines_7_and_8, leading_to_one_file_keep_the_main_bulletin) {
  const same_file_case& c = GetParam();
  scratch_directory game;
  write_file(game.file("zarko.cfg"), configuration("ANSI", "zp.ans", c.plain_path));
  write_file(game.file("player.dat"), player_bytes("Cyd", 5, 300));
  c.prepare(game);
  // The date falls in the month of Cyd's record, which therefore survives the purge and appears on
  // the bulletin.
  const auto run = [&](const std::vector<std::string>& arguments) {
    return zp_test::run_dated(game.path(), arguments, "2024-05-03");
  };
  const std::string refusal = "Error opening bulletins to write: " + c.plain_path +
                              ": the same file as line 7's bulletin\n";

  // The dry run goes first, while zp.ans is still absent or holds old text; "would change" is
  // expected on that account.
  const run_result dry = run({"--dry-run", "zarko.cfg"});
  EXPECT_EQ(dry.status, 0);
  // Searched for as one string, so the refusal must directly follow the main bulletin's line.
  EXPECT_NE(dry.out.find("zp.ans: would change\n" + refusal), std::string::npos) << dry.out;
  const run_result night = run({"zarko.cfg"});
  EXPECT_EQ(night.status, 0);
  EXPECT_EQ(night.out, "\n\n\n\n" + refusal + "\033[00;37m\n");
  const std::string bulletin = read_file(game.file("zp.ans"));
  // A plain copy written over the bulletin could still name Cyd; the colour sequence is what tells
  // the two apart.
  EXPECT_NE(bulletin.find("\033[0;1;35m"), std::string::npos);
  EXPECT_NE(bulletin.find("Cyd"), std::string::npos);
  // Both names must still lead to one file. In the hard link row, a new file renamed over zp.ans
  // would leave "last night's bulletin" in copy.txt and fail here.
  EXPECT_EQ(read_file(game.file(c.plain_path)), bulletin);
}

INSTANTIATE_TEST_SUITE_P(lines, lines_7_and_8, testing::ValuesIn(same_file_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
