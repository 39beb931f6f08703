// zp_bull --restore puts the last purge's records back, and may be run again
// after any interruption without losing or doubling a record.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <initializer_list>
#include <ostream>
#include <stdexcept>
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

const char* const test_date = "ZP_BULL_TEST_DATE=2024-05-03";
const std::string may = player_bytes("may 1", 5, 10) + player_bytes("may 2", 5, 20);
const std::string april = player_bytes("april 1", 4, 30) + player_bytes("april 2", 4, 40);
// Each file ends in a part record: the player file's stays at its end, the
// archive's, a piece a purge cut off, is left out.
const std::string players = may + "par";
const std::string archive = april + "xyz";
const std::string restored = may + april + "par";
const std::string rewrite_line = "Run zp_bull CONFIG again to rewrite the bulletins\n";
const std::string restored_line =
    "Restored 2 records from player.old into player.dat\n" + rewrite_line;

run_result run_in(const scratch_directory& game, const std::vector<std::string>& arguments,
                  const std::vector<std::string>& environment = {}) {
  run_request request;
  request.program = zp_test::dated_program_path();
  request.arguments = arguments;
  request.directory = game.path();
  request.environment = {test_date};
  request.environment.insert(request.environment.end(), environment.begin(), environment.end());
  return zp_test::run_program(request);
}

void make_game(const scratch_directory& game, const std::string& data_file = "player.dat",
               const std::string& archive_file = "player.old") {
  write_file(game.file("zarko.cfg"), configuration("ANSI", "zp_bull.ans", ""));
  write_file(game.file(data_file), players);
  write_file(game.file(archive_file), archive);
}

void expect_only(const scratch_directory& game, const std::vector<std::string>& names) {
  std::vector<std::string> there;
  for (const char* name : {"player.dat", "player.old", "PLAYER.DAT", "PLAYER.OLD",
                           "player.restore.tmp", "player.old.restoring", "player.bak"}) {
    if (file_exists(game.file(name))) {
      there.push_back(name);
    }
  }
  EXPECT_EQ(there, names);
}

TEST(restore, puts_the_archive_back_once) {
  scratch_directory game;
  make_game(game);

  const run_result first = run_in(game, {"--restore"});
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(first.out, restored_line);
  EXPECT_EQ(first.err, "");
  EXPECT_EQ(read_file(game.file("player.dat")), restored);
  expect_only(game, {"player.dat"});

  const run_result second = run_in(game, {"--restore"});
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.out, "Nothing to restore: no player.old here\n");
  EXPECT_EQ(read_file(game.file("player.dat")), restored);
}

TEST(restore, works_on_the_dos_spelling) {
  scratch_directory game;
  make_game(game, "PLAYER.DAT", "PLAYER.OLD");
  const run_result result = run_in(game, {"--restore"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "Restored 2 records from PLAYER.OLD into PLAYER.DAT\n" + rewrite_line);
  EXPECT_EQ(read_file(game.file("PLAYER.DAT")), restored);
  expect_only(game, {"PLAYER.DAT"});
}

struct nothing_case {
  const char* name;
  std::vector<std::string> files;
  std::string output;
  int status;
};

void PrintTo(const nothing_case& c, std::ostream* out) {
  *out << c.name;
}

const nothing_case nothing_cases[] = {
    {"empty_directory", {}, "Nothing to restore: no player.old here\n", 0},
    {"no_archive", {"player.dat"}, "Nothing to restore: no player.old here\n", 0},
    // A player file is never created: the game may write it under another case.
    {"no_player_file", {"player.old"}, "Nothing to restore into: no player.dat here\n", 1},
    {"no_player_file_dos", {"PLAYER.OLD"}, "Nothing to restore into: no player.dat here\n", 1},
};

class restore_nothing : public testing::TestWithParam<nothing_case> {};

TEST_P(restore_nothing, says_so_and_changes_nothing) {
  const nothing_case& c = GetParam();
  scratch_directory game;
  for (const std::string& name : c.files) {
    write_file(game.file(name),
               name.find(".OLD") != std::string::npos || name.find(".old") != std::string::npos
                   ? archive
                   : players);
  }
  const run_result result = run_in(game, {"--restore"});
  EXPECT_EQ(result.status, c.status);
  EXPECT_EQ(result.out, c.output);
  expect_only(game, c.files);
}

INSTANTIATE_TEST_SUITE_P(directories, restore_nothing, testing::ValuesIn(nothing_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(restore, waits_for_the_game_then_leaves_both_files) {
  scratch_directory game;
  make_game(game);
  int done[2];
  ASSERT_EQ(pipe(done), 0);
  const pid_t holder = fork();
  if (holder == 0) {
    close(done[1]);
    const int fd = open(game.file("player.dat").c_str(), O_RDWR);
    char byte;
    // Holds the file until the test closes its end of the pipe.
    const bool held = fd >= 0 && read(done[0], &byte, 1) == 0;
    _exit(held ? 0 : 1);
  }
  close(done[0]);
  // Long enough for the child to have the file open before the lease is asked.
  usleep(100000);
  const run_result result = run_in(game, {"--restore"}, {"ZP_BULL_TEST_WAIT_SECONDS=1"});
  close(done[1]);
  int status = 0;
  waitpid(holder, &status, 0);

  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the game's stand-in failed";
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out,
            "player.dat is in use by the game; run --restore again when no one plays\n");
  EXPECT_EQ(read_file(game.file("player.dat")), players);
  EXPECT_EQ(read_file(game.file("player.old")), archive);
  expect_only(game, {"player.dat", "player.old"});
}

// Runs --restore until it stops itself at `step`, then calls `at_stop` and,
// with `go_on`, lets it go on (each time it stops there) to its end, or kills
// it there, as a crash would. False when it ended without reaching the step;
// `ended` is its wait status.
bool stop_at(const scratch_directory& game, const std::string& step, bool go_on,
             const std::function<void()>& at_stop, int& ended) {
  std::vector<std::string> environment = {test_date};
  if (go_on) {
    environment.emplace_back("ZP_BULL_TEST_NO_LEASES=1");
  }
  zp_test::stopped_run run({game.path(), {"--restore"}, step, environment});
  if (!run.stopped()) {
    return false;
  }
  at_stop();
  ended = go_on ? run.finish() : run.kill_there();
  return true;
}

bool crash_at(const scratch_directory& game, const std::string& step) {
  int ended = 0;
  return stop_at(
      game, step, false, [] {}, ended);
}

// The game rewrites a player while the archive is set aside, without leases:
// the restore sees it and starts again, so that the write is kept.
TEST(restore, keeps_what_the_game_wrote_while_the_archive_was_set_aside) {
  scratch_directory game;
  make_game(game);
  const std::string rewritten = player_bytes("may 1", 5, 99) + may.substr(40) + "par";
  int ended = 0;
  ASSERT_TRUE(stop_at(
      game, "restore-set-aside", true, [&] { write_file(game.file("player.dat"), rewritten); },
      ended));

  EXPECT_TRUE(WIFEXITED(ended) && WEXITSTATUS(ended) == 0);
  EXPECT_EQ(read_file(game.file("player.dat")), rewritten.substr(0, may.size()) + april + "par");
  expect_only(game, {"player.dat"});
}

// The count is the archive's whole records, however many player.dat has.
TEST(restore, counts_the_records_it_puts_back) {
  scratch_directory game;
  write_file(game.file("player.dat"), player_bytes("may 1", 5, 10));
  write_file(game.file("player.old"), april + player_bytes("april 3", 4, 50) + "xyz");

  const run_result result = run_in(game, {"--restore"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out,
            "Restored 3 records from player.old into player.dat\n"
            "Run zp_bull CONFIG again to rewrite the bulletins\n");
  EXPECT_EQ(read_file(game.file("player.dat")),
            player_bytes("may 1", 5, 10) + april + player_bytes("april 3", 4, 50));
}

// Crashed once the new file had its name, and player.dat removed since: the
// archive set aside is the only copy of its records, and goes back.
TEST(restore, after_a_crash_without_a_player_file_puts_the_archive_back) {
  scratch_directory game;
  make_game(game);
  ASSERT_TRUE(crash_at(game, "restore-installed"));
  ASSERT_EQ(unlink(game.file("player.dat").c_str()), 0);

  const run_result result = run_in(game, {"--restore"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "Nothing to restore into: no player.dat here\n");
  EXPECT_EQ(read_file(game.file("player.old")), archive);
  expect_only(game, {"player.old"});
}

struct crash_case {
  const char* step;
  const char* left_over;  // what a nightly run then finds
};

void PrintTo(const crash_case& c, std::ostream* out) {
  *out << c.step;
}

const crash_case crash_cases[] = {
    {"restore-sealed", "player.restore.tmp"},
    {"restore-set-aside", "player.old.restoring"},
    {"restore-installed", "player.old.restoring"},
};

class restore_crash : public testing::TestWithParam<crash_case> {};

TEST_P(restore_crash, a_second_restore_finishes_it) {
  scratch_directory game;
  make_game(game);
  ASSERT_TRUE(crash_at(game, GetParam().step));

  const run_result result = run_in(game, {"--restore"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, restored_line);
  EXPECT_EQ(read_file(game.file("player.dat")), restored);
  expect_only(game, {"player.dat"});
}

// The nightly run would purge what is half restored, or purge into an
// archive a restore still needs: it leaves everything and says what to do.
TEST_P(restore_crash, a_nightly_run_leaves_it_and_says_what_to_do) {
  const crash_case& c = GetParam();
  scratch_directory game;
  make_game(game);
  ASSERT_TRUE(crash_at(game, c.step));
  const std::string players_between = read_file(game.file("player.dat"));

  const run_result night = run_in(game, {"zarko.cfg"});
  EXPECT_EQ(night.status, 1);
  EXPECT_EQ(night.out, std::string("\n\n\n\nError purging player.dat: an interrupted zp_bull "
                                   "--restore left ") +
                           c.left_over + "; run zp_bull --restore to finish it\n\033[00;37m\n");
  EXPECT_EQ(read_file(game.file("player.dat")), players_between);
  EXPECT_TRUE(file_exists(game.file(c.left_over)));
  EXPECT_FALSE(file_exists(game.file("zp_bull.ans")));

  const run_result result = run_in(game, {"--restore"});
  EXPECT_EQ(result.out, restored_line);
  EXPECT_EQ(read_file(game.file("player.dat")), restored);
  expect_only(game, {"player.dat"});
}

INSTANTIATE_TEST_SUITE_P(steps, restore_crash, testing::ValuesIn(crash_cases),
                         [](const auto& info) {
                           std::string name = info.param.step;
                           for (char& c : name) {
                             c = c == '-' ? '_' : c;
                           }
                           return name;
                         });

}  // namespace
