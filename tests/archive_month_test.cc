// player.old keeps last month through what an ordinary month brings: a late
// caller, a clock put right, a player given back by hand, a game that saves
// a copy it loaded before the purge. Each case is a few nights of the real
// program in a scratch directory.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "tests/process.h"

namespace {

using zp_test::alltime_bytes;
using zp_test::configuration;
using zp_test::file_exists;
using zp_test::player_bytes;
using zp_test::read_file;
using zp_test::run_request;
using zp_test::run_result;
using zp_test::scratch_directory;
using zp_test::write_file;

const std::string january =
    player_bytes("ann", 1, 120) + player_bytes("bob", 1, 900) + player_bytes("cyd", 1, 300);
const std::string february = player_bytes("dee", 2, 50);

run_result run_in(const scratch_directory& game, const std::string& date,
                  const std::vector<std::string>& arguments) {
  run_request request;
  request.program = zp_test::dated_program_path();
  request.arguments = arguments;
  request.directory = game.path();
  request.environment = {"ZP_BULL_TEST_DATE=" + date, "ZP_BULL_TEST_WAIT_SECONDS=1"};
  return zp_test::run_program(request);
}

run_result night(const scratch_directory& game, const std::string& date) {
  return run_in(game, date, {"zarko.cfg"});
}

run_result restore(const scratch_directory& game) {
  return run_in(game, "2027-02-20", {"--restore"});
}

std::string player_dat(const scratch_directory& game) {
  return read_file(game.file("player.dat"));
}

std::string player_old(const scratch_directory& game) {
  return read_file(game.file("player.old"));
}

// A game of January's three players and one of February, purged on Feb 1.
void purged_on_the_first(const scratch_directory& game) {
  write_file(game.file("zarko.cfg"), configuration("ANSI", "zp_bull.ans", ""));
  write_file(game.file("player.dat"), january + february);
  write_file(game.file("zp_bull.dat"), alltime_bytes("old hand", 500));
  const run_result first = night(game, "2027-02-01");
  ASSERT_EQ(first.status, 0) << first.out;
  ASSERT_NE(first.err.find("Purging: player.dat  ( 3 to player.old )"), std::string::npos)
      << first.err;
  ASSERT_EQ(player_dat(game), february);
  ASSERT_EQ(player_old(game), january);
}

bool says(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::string restored_line(int records, int already) {
  std::string line =
      "Restored " + std::to_string(records) + " records from player.old into " + "player.dat";
  if (already != 0) {
    line += "; " + std::to_string(already) + (already == 1 ? " was" : " were") + " already there";
  }
  return line + "\nRun zp_bull CONFIG again to rewrite the bulletins\n";
}

// A caller still in the door at midnight, and one of January's players
// again, are added to January's archive: nobody is lost, nobody twice.
TEST(archive_month, late_callers_are_added_to_last_months_archive) {
  scratch_directory game;
  purged_on_the_first(game);
  const std::string late = player_bytes("eve", 1, 70);
  const std::string bob_again = player_bytes("bob", 1, 950);
  write_file(game.file("player.dat"), february + late + bob_again);

  const run_result look = run_in(game, "2027-02-02", {"--dry-run", "zarko.cfg"});
  EXPECT_TRUE(says(look.out,
                   "Purge: 2 records added to player.old (3 there), unless the game "
                   "holds player.dat then\n"))
      << look.out;
  const run_result second = night(game, "2027-02-02");
  EXPECT_EQ(second.status, 0) << second.out;
  EXPECT_TRUE(says(second.err, "Purging: player.dat  ( 2 added to player.old )")) << second.err;
  EXPECT_EQ(player_dat(game), february);
  // Bob's later record takes his earlier one's place.
  const std::string archived =
      player_bytes("ann", 1, 120) + bob_again + player_bytes("cyd", 1, 300) + late;
  EXPECT_EQ(player_old(game), archived);

  const run_result back = restore(game);
  EXPECT_EQ(back.out, restored_line(4, 0));
  EXPECT_EQ(player_dat(game), february + archived);
}

// The next month's purge has nothing in common with the archive: it replaces it.
TEST(archive_month, next_months_purge_replaces_the_archive) {
  scratch_directory game;
  purged_on_the_first(game);
  const run_result look = run_in(game, "2027-03-01", {"--dry-run", "zarko.cfg"});
  EXPECT_TRUE(says(look.out,
                   "Purge: 1 record to player.old, replacing its 3, unless the game "
                   "holds player.dat then\n"))
      << look.out;
  const run_result next = night(game, "2027-03-01");
  EXPECT_EQ(next.status, 0) << next.out;
  EXPECT_TRUE(says(next.err, "Purging: player.dat  ( 1 to player.old )")) << next.err;
  EXPECT_EQ(player_dat(game), "");
  EXPECT_EQ(player_old(game), february);
}

// A purge by a clock a month ahead archived this month's players; the game,
// on the same clock, wrote two of next month. With the clock right the
// night keeps both files and sends the sysop to --restore.
TEST(archive_month, an_archive_of_this_month_is_kept_until_restored) {
  scratch_directory game;
  write_file(game.file("zarko.cfg"), configuration("ANSI", "zp_bull.ans", ""));
  write_file(game.file("player.dat"), january);
  write_file(game.file("zp_bull.dat"), alltime_bytes("old hand", 500));
  ASSERT_EQ(night(game, "2027-02-01").status, 0);
  const std::string ahead = player_bytes("fay", 2, 10) + player_bytes("gus", 2, 20);
  write_file(game.file("player.dat"), ahead);

  for (int nights = 0; nights < 2; ++nights) {
    const run_result right = night(game, "2027-01-20");
    EXPECT_EQ(right.status, 1);
    EXPECT_TRUE(says(right.out,
                     "\nError purging player.dat: player.old holds 3 records of "
                     "January, this month; a purge ran under a wrong clock; run "
                     "zp_bull --restore to put them back\n"))
        << right.out;
    EXPECT_EQ(player_dat(game), ahead);
    EXPECT_EQ(player_old(game), january);
    EXPECT_TRUE(file_exists(game.file("zp_bull.ans")));
  }

  EXPECT_EQ(restore(game).out, restored_line(3, 0));
  const run_result after = night(game, "2027-01-21");
  EXPECT_EQ(after.status, 0) << after.out;
  EXPECT_EQ(player_dat(game), january);
  EXPECT_EQ(player_old(game), ahead);
}

// After a purge that finished, the sysop keeps a copy and gives one player
// back by hand: a name a stopped purge leaves is no proof that one did.
struct given_back_case {
  const char* name;
  const char* left;  // what lies beside the archive
};

void PrintTo(const given_back_case& c, std::ostream* out) {
  *out << c.name;
}

class given_back : public testing::TestWithParam<given_back_case> {};

TEST_P(given_back, keeps_the_whole_archive) {
  scratch_directory game;
  purged_on_the_first(game);
  write_file(game.file(GetParam().left),
             GetParam().left == std::string("player.bak") ? february : player_bytes("hal", 12, 5));
  write_file(game.file("player.dat"), february + january.substr(0, 40));

  const run_result next = night(game, "2027-02-02");
  EXPECT_EQ(next.status, 0) << next.out;
  EXPECT_TRUE(says(next.err, "Purging: player.dat  ( 0 added to player.old )")) << next.err;
  EXPECT_EQ(player_old(game), january);
  EXPECT_EQ(player_dat(game), february);
  EXPECT_FALSE(file_exists(game.file(GetParam().left)));
  EXPECT_EQ(restore(game).out, restored_line(3, 0));
  EXPECT_EQ(player_dat(game), february + january);
}

const given_back_case given_back_cases[] = {
    {"beside_a_copy_at_player_bak", "player.bak"},
    {"beside_an_earlier_archive", "player.old.prev"},
};

INSTANTIATE_TEST_SUITE_P(by_hand, given_back, testing::ValuesIn(given_back_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The archive moved to a restore's name by hand is no restore that is done:
// both the night and --restore leave it, and say how to keep it.
TEST(archive_month, an_archive_at_the_restores_name_is_kept) {
  scratch_directory game;
  purged_on_the_first(game);
  ASSERT_EQ(std::rename(game.file("player.old").c_str(), game.file("player.old.restoring").c_str()),
            0);
  const std::string told =
      "Error checking player.old.restoring: 3 of its 3 records are not in player.dat; rename it "
      "to player.old to keep it as the archive\n";
  const run_result next = night(game, "2027-02-02");
  EXPECT_EQ(next.status, 1);
  EXPECT_TRUE(says(next.out, told)) << next.out;
  const run_result back = restore(game);
  EXPECT_EQ(back.status, 1);
  EXPECT_EQ(back.out, told);
  EXPECT_EQ(player_dat(game), february);
  EXPECT_EQ(read_file(game.file("player.old.restoring")), january);
}

// A restore stopped before it removed the set-aside archive: its players
// are all in player.dat, one of them played since.
TEST(archive_month, a_restore_stopped_at_its_end_is_finished) {
  scratch_directory game;
  purged_on_the_first(game);
  ASSERT_EQ(std::rename(game.file("player.old").c_str(), game.file("player.old.restoring").c_str()),
            0);
  const std::string played = february + player_bytes("ann", 1, 999) + january.substr(40);
  write_file(game.file("player.dat"), played);
  const run_result back = restore(game);
  EXPECT_EQ(back.status, 0) << back.out;
  EXPECT_FALSE(file_exists(game.file("player.old.restoring")));
  EXPECT_EQ(player_dat(game), played);
}

// A game that saves by writing a new file from the copy it loaded before
// the purge undoes it: the archive and a restore still hold each player once.
TEST(archive_month, a_game_saving_a_copy_from_before_the_purge) {
  scratch_directory game;
  purged_on_the_first(game);
  write_file(game.file("player.dat"), january + february);
  const run_result next = night(game, "2027-02-02");
  EXPECT_TRUE(says(next.err, "Purging: player.dat  ( 0 added to player.old )")) << next.err;
  EXPECT_EQ(player_dat(game), february);
  EXPECT_EQ(player_old(game), january);
  EXPECT_EQ(restore(game).out, restored_line(3, 0));
  EXPECT_EQ(player_dat(game), february + january);

  scratch_directory restored_at_once;
  purged_on_the_first(restored_at_once);
  write_file(restored_at_once.file("player.dat"), january + february);
  EXPECT_EQ(restore(restored_at_once).out, restored_line(0, 3));
  EXPECT_EQ(player_dat(restored_at_once), january + february);
}

// An empty restore temporary is what a restore stopped before it wrote
// anything leaves: a leftover, not a restore to finish.
TEST(archive_month, an_empty_restore_temporary_is_a_leftover) {
  scratch_directory game;
  write_file(game.file("zarko.cfg"), configuration("ANSI", "zp_bull.ans", ""));
  write_file(game.file("player.dat"), january + february);
  write_file(game.file("player.old"), player_bytes("hal", 12, 5));
  write_file(game.file("player.restore.tmp"), "");
  const run_result first = night(game, "2027-02-01");
  EXPECT_EQ(first.status, 0) << first.out;
  EXPECT_FALSE(file_exists(game.file("player.restore.tmp")));
  EXPECT_EQ(player_dat(game), february);
  EXPECT_EQ(player_old(game), january);
}

// The counts in the lines a sysop acts on, singular and plural alike.
TEST(archive_month, counts_are_told_as_they_are) {
  // One record of this month in an archive made under a clock ahead.
  scratch_directory one_ahead;
  write_file(one_ahead.file("zarko.cfg"), configuration("ANSI", "zp_bull.ans", ""));
  write_file(one_ahead.file("player.dat"), player_bytes("ann", 1, 120));
  ASSERT_EQ(night(one_ahead, "2027-02-01").status, 0);
  write_file(one_ahead.file("player.dat"), player_bytes("fay", 2, 10));
  EXPECT_TRUE(says(night(one_ahead, "2027-01-20").out,
                   "player.old holds 1 record of January, this month; a purge ran under a "
                   "wrong clock"));

  // One of three archived players back in player.dat: a restore names it once.
  scratch_directory one_back;
  purged_on_the_first(one_back);
  write_file(one_back.file("player.dat"), february + january.substr(0, 40));
  ASSERT_EQ(std::rename(one_back.file("player.old").c_str(),
                        one_back.file("player.old.restoring").c_str()),
            0);
  // Two of the three set-aside records are missing from player.dat.
  EXPECT_TRUE(says(restore(one_back).out,
                   "Error checking player.old.restoring: 2 of its 3 records are not in "
                   "player.dat"));
  ASSERT_EQ(std::rename(one_back.file("player.old.restoring").c_str(),
                        one_back.file("player.old").c_str()),
            0);
  EXPECT_EQ(restore(one_back).out, restored_line(2, 1));
}

}  // namespace
