// Last month's final standings for the callers: on the first night of June
// the bulletin of --last-month is May's, the very bulletin May's last night
// wrote, from the archive the purge filled; later nights keep it, late
// callers join it once, and it never takes another bulletin's place.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/may_players.h"
#include "tests/process.h"
#include "tests/strict_json.h"

namespace {

using zp_test::configuration;
using zp_test::file_exists;
using zp_test::player_bytes;
using zp_test::read_file;
using zp_test::run_result;
using zp_test::scratch_directory;
using zp_test::write_file;

using zp_test::may_holder_file;
using zp_test::may_player_file;

// Reads from the source tree, not from the scratch directory the program ran in, so a run cannot
// alter what it is compared with.
std::string golden(const std::string& name) {
  return read_file(zp_test::source_path("tests/golden/" + name));
}

// Each instance owns its own scratch directory, so two games in one test share nothing. The
// constructor only lays out the files and runs nothing; a test may overwrite player.dat or add a
// player.old before its first run.
struct game_of_may {
  scratch_directory directory;

  explicit game_of_may(const std::string& kind) {
    write_file(directory.file("zarko.cfg"), configuration(kind, "zarko.bbs", ""));
    write_file(directory.file("player.dat"), may_player_file());
    write_file(directory.file("zp_bull.dat"), may_holder_file());
  }

  // The options are taken by value, so the configuration's name is appended to a copy. It always
  // comes last here; a test that needs another order, or no configuration after an option, has to
  // call run_dated itself.
  run_result run(const std::string& date, std::vector<std::string> options) const {
    options.push_back("zarko.cfg");
    return zp_test::run_dated(directory.path(), options, date);
  }

  std::string file(const std::string& name) const {
    return read_file(directory.file(name));
  }
};

bool says(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

struct kind_case {
  const char* name;
  const char* kind;
  const char* golden;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in failure
// messages instead of its raw bytes.
void PrintTo(const kind_case& c, std::ostream* out) {
  *out << c.name;
}

class last_month_bulletin : public testing::TestWithParam<kind_case> {};

// On June 1st May's players are in the archive: their bulletin is May's own.
TEST_P(last_month_bulletin, at_the_months_turn_is_the_months_own) {
  const game_of_may game(GetParam().kind);
  const run_result result = game.run("2024-06-01", {"--last-month", "last.bbs"});
  EXPECT_EQ(result.status, 0) << result.out;
  // The announcement goes to standard error and names the kind from the configuration, which shows
  // that the extra bulletin is written in the same kind as the configured one.
  EXPECT_TRUE(says(result.err, "Writing: last.bbs  ( " + std::string(GetParam().kind) + " )"))
      << result.err;
  EXPECT_EQ(game.file("last.bbs"), golden(GetParam().golden));
}

// The first field becomes the end of the test's name, as in
// kinds/last_month_bulletin.at_the_months_turn_is_the_months_own/ansi, so it must be unique here
// and hold only letters, digits and underscores.
const kind_case kind_cases[] = {
    {"ansi", "ANSI", "may.ans"},
    {"wildcat", "WILDCAT3", "may.wc3"},
};

INSTANTIATE_TEST_SUITE_P(kinds, last_month_bulletin, testing::ValuesIn(kind_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A caller still playing at midnight: his later record of May joins the
// archive the next night, in place of his earlier one, and counts once.
TEST(last_month, a_late_callers_later_record_counts_once) {
  const game_of_may game("ANSI");
  ASSERT_EQ(game.run("2024-06-01", {"--last-month", "last.bbs"}).status, 0);
  // What the first night left of player.dat. Dot's new record is appended to it, so the second
  // night finds a record of month 5 although it is already June.
  const std::string june = game.file("player.dat");
  write_file(game.directory.file("player.dat"), june + player_bytes("Dot", 5, 5000));
  const run_result next = game.run("2024-06-02", {"--last-month", "last.bbs"});
  EXPECT_EQ(next.status, 0) << next.out;
  const std::string bulletin = game.file("last.bbs");
  // The trailing blank keeps a longer name that merely begins with Dot from matching. The second
  // search starts one past the first hit, so it can find only another row.
  const std::size_t dot = bulletin.find("Dot ");
  ASSERT_NE(dot, std::string::npos);
  EXPECT_EQ(bulletin.find("Dot ", dot + 1), std::string::npos) << "Dot is there twice";
  EXPECT_NE(bulletin.find("5000", dot), std::string::npos);

  // Two records of one name in the archive: the later counts.
  const game_of_may twice("ANSI");
  // The later record has the lower score, 12 against 900, so a pass shows that the order in the
  // file decides and not the better score.
  write_file(twice.directory.file("player.old"),
             player_bytes("Pat", 4, 900) + player_bytes("Pat", 4, 12));
  // Replaces May's players with a single record of the current month, 5, which leaves Pat as the
  // only player of April.
  write_file(twice.directory.file("player.dat"), player_bytes("Sue", 5, 1));
  const run_result json = twice.run("2024-05-20", {"--json"});
  EXPECT_TRUE(zp_test::is_strict_json(json.out));
  // The closing brackets right after the score are part of the match, so a second row for Pat
  // would fail it.
  EXPECT_TRUE(says(json.out,
                   "\"last_month\":{\"month\":4,\"month_name\":\"April\",\"top_ten\":[{"
                   "\"rank\":1,\"name\":\"Pat\",\"score\":12}]}"))
      << json.out;
}

// Nights with nothing new leave the bulletin as it is, its inode and times;
// with no record of last month the file is not touched at all.
TEST(last_month, is_written_only_when_it_changes) {
  const game_of_may game("ANSI");
  ASSERT_EQ(game.run("2024-06-01", {"--last-month", "last.bbs"}).status, 0);
  struct stat before;
  ASSERT_EQ(stat(game.directory.file("last.bbs").c_str(), &before), 0);
  ASSERT_EQ(game.run("2024-06-02", {"--last-month", "last.bbs"}).status, 0);
  struct stat after;
  ASSERT_EQ(stat(game.directory.file("last.bbs").c_str(), &after), 0);
  // A file replaced by a new one would normally show another inode, and one rewritten in place
  // another time. The nanoseconds count because both runs can fall within the same second.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);

  const game_of_may mid_month("ANSI");
  // On May 20th last month is April. The only record is of month 5 and the game starts without a
  // player.old, so there is nothing to rank.
  write_file(mid_month.directory.file("player.dat"), player_bytes("Sue", 5, 1));
  write_file(mid_month.directory.file("old.bbs"), "kept");
  // The look comes before the night and gives its reason on standard output; the night then passes
  // over the file without a word on standard error and still exits with 0.
  const run_result look = mid_month.run("2024-05-20", {"--last-month", "old.bbs", "--dry-run"});
  EXPECT_TRUE(says(look.out, "old.bbs: left as it is (player.old holds no record of April)\n"))
      << look.out;
  const run_result night = mid_month.run("2024-05-20", {"--last-month", "old.bbs"});
  EXPECT_EQ(night.status, 0) << night.out;
  EXPECT_FALSE(says(night.err, "old.bbs")) << night.err;
  EXPECT_EQ(mid_month.file("old.bbs"), "kept");
}

struct refusal_case {
  const char* name;
  // The whole command line, configuration included, because where the configuration stands is part
  // of some cases.
  std::vector<std::string> arguments;
  const char* said;
};

void PrintTo(const refusal_case& c, std::ostream* out) {
  *out << c.name;
}

class last_month_refusal : public testing::TestWithParam<refusal_case> {};

TEST_P(last_month_refusal, names_the_file_and_leaves_it) {
  const game_of_may game("ANSI");
  const std::string players = game.file("player.dat");
  // Does not go through game.run, which would append zarko.cfg: in the no_value case that name
  // would then be taken as the value of --last-month.
  const run_result result =
      zp_test::run_dated(game.directory.path(), GetParam().arguments, "2024-06-01");
  EXPECT_TRUE(says(result.out, GetParam().said)) << result.out;
  EXPECT_FALSE(file_exists(game.directory.file("player.old.zp_bull-tmp")));
  // Cases refused for their command line must stop before any work. The date is June 1st, when a
  // night would move May's players to the archive, so an unchanged player.dat shows that none
  // began.
  if (says(GetParam().said, "needs a file name")) {
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(game.file("player.dat"), players) << "a refused command line purged";
  }
}

// The expected texts are matched as parts of standard output. The name with a blank at its end is
// expected in quotes, which makes the blank visible, and --json after --last-month counts as a
// missing value, not as a file name.
const refusal_case refusal_cases[] = {
    {"a_game_file",
     {"--last-month", "player.old", "zarko.cfg"},
     "Error opening bulletins to write: player.old: is a game file"},
    {"line_7s_bulletin",
     {"zarko.cfg", "--last-month", "zarko.bbs"},
     "Error opening bulletins to write: zarko.bbs: the same file as line 7's bulletin"},
    {"a_blank_at_its_end",
     {"--last-month", "last.bbs ", "zarko.cfg"},
     "Error opening bulletins to write: \"last.bbs \": ends in a blank; remove it from the "
     "command line"},
    {"no_value", {"zarko.cfg", "--last-month"}, "zp_bull: --last-month needs a file name\n"},
    {"an_option_for_a_value",
     {"--last-month", "--json", "zarko.cfg"},
     "zp_bull: --last-month needs a file name\n"},
};

INSTANTIATE_TEST_SUITE_P(paths, last_month_refusal, testing::ValuesIn(refusal_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// January's last month is December of the year before.
TEST(last_month, of_january_is_december) {
  const game_of_may game("ANSI");
  // The month before 1 has to wrap to 12. November's record must not slip in with December's, nor
  // January's, so the expected list closes right after Dec.
  write_file(game.directory.file("player.dat"),
             player_bytes("Nov", 11, 5) + player_bytes("Dec", 12, 7) + player_bytes("Jan", 1, 1));
  const run_result json = game.run("2025-01-01", {"--json"});
  EXPECT_TRUE(says(json.out,
                   "\"last_month\":{\"month\":12,\"month_name\":\"December\","
                   "\"top_ten\":[{\"rank\":1,\"name\":\"Dec\",\"score\":7}]}"))
      << json.out;
}

// --json carries last month as the bulletin ranks it.
TEST(last_month, json_lists_the_bulletins_rows) {
  const game_of_may game("ANSI");
  const run_result json = game.run("2024-06-01", {"--json"});
  EXPECT_TRUE(zp_test::is_strict_json(json.out));
  // No --last-month is given, yet the member is there. The match starts with a comma, as another
  // member precedes it, and ends with one, as more rows follow; 12345 ranks before 2001.
  EXPECT_TRUE(says(json.out,
                   ",\"last_month\":{\"month\":5,\"month_name\":\"May\",\"top_ten\":[{"
                   "\"rank\":1,\"name\":\"Raymond Exactly Thirty Letters\",\"score\":"
                   "12345},{\"rank\":2,\"name\":\"Ottoline Bartholomew Quackenbush\","
                   "\"score\":2001},"))
      << json.out;
}

}  // namespace
