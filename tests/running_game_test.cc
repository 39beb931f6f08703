// The game stays online during the nightly event: whatever it writes to
// player.dat while a run goes on must be in the file afterwards, and what a
// purge drops must be kept in player.old.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <thread>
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

constexpr int run_month = 5;
constexpr std::size_t record_size = 40;
const std::string colour_reset = "\033[00;37m\n";

// `count` players, every `other_every`th of April (0: none), the rest of
// the run's month.
std::string players(int count, int other_every) {
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(count) * record_size);
  for (int i = 0; i < count; ++i) {
    const bool other = other_every > 0 && i % other_every == 0;
    bytes += player_bytes("player " + std::to_string(i), other ? 4 : run_month, i % 5000);
  }
  return bytes;
}

std::string records_of_month(const std::string& bytes, bool of_month) {
  std::string kept;
  for (std::size_t at = 0; at + record_size <= bytes.size(); at += record_size) {
    const bool in_month = bytes[at + 34] == run_month && bytes[at + 35] == 0;
    if (in_month == of_month) {
      kept += bytes.substr(at, record_size);
    }
  }
  return kept;
}

run_result run_on(const scratch_directory& game, const char* date = "2024-05-03") {
  run_request request;
  request.program = zp_test::dated_program_path();
  request.arguments = {"zarko.cfg"};
  request.directory = game.path();
  request.environment = {std::string("ZP_BULL_TEST_DATE=") + date};
  return zp_test::run_program(request);
}

void make_game(const scratch_directory& game, const std::string& player_dat) {
  write_file(game.file("zarko.cfg"), configuration("ANSI", "zp_bull.ans", "zp_bull.txt"));
  write_file(game.file("player.dat"), player_dat);
}

struct stat status_of(const std::string& path) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0) {
    throw std::runtime_error("stat " + path);
  }
  return status;
}

bool same_times(const struct stat& a, const struct stat& b) {
  return a.st_ino == b.st_ino && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
         a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// A stand-in for the game, in a child process, until it is stopped: it
// either keeps player.dat open and rewrites players' records in place, or
// opens it to add a new player and closes it again, every `pause`. What it
// did is reported back when it stops.
enum class game_style { holds_the_file_open, opens_for_each_write };

class running_game {
 public:
  running_game(const std::string& path, game_style style, std::chrono::milliseconds pause,
               int most_writes = -1,
               std::chrono::milliseconds first_pause = std::chrono::milliseconds(-1)) {
    if (pipe(stop_) != 0 || pipe(report_) != 0 || pipe(ready_) != 0) {
      throw std::runtime_error("pipe");
    }
    child_ = fork();
    if (child_ == 0) {
      close(stop_[1]);
      close(report_[0]);
      close(ready_[0]);
      _exit(play(path, style, pause, most_writes, first_pause.count() < 0 ? pause : first_pause));
    }
    close(stop_[0]);
    close(report_[1]);
    close(ready_[1]);
    char ready = 0;
    if (read(ready_[0], &ready, 1) != 1) {
      throw std::runtime_error("the game did not start");
    }
    close(ready_[0]);
  }

  // The number of writes the game made, each one whole.
  int stop() {
    close(stop_[1]);
    int writes = -1;
    if (read(report_[0], &writes, sizeof writes) != sizeof writes) {
      writes = -1;
    }
    close(report_[0]);
    int status = 0;
    waitpid(child_, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? writes : -1;
  }

  // The record of the `n`th write, counting from 0.
  static std::string update(int n) {
    return player_bytes("update " + std::to_string(n), run_month, n % 30000);
  }

  // Held open, write `n` goes over record `n` modulo this many.
  static constexpr int records_rewritten = 50;

 private:
  int play(const std::string& path, game_style style, std::chrono::milliseconds pause,
           int most_writes, std::chrono::milliseconds first_pause) {
    int held = -1;
    if (style == game_style::holds_the_file_open && (held = open(path.c_str(), O_RDWR)) < 0) {
      return 1;
    }
    if (write(ready_[1], "r", 1) != 1) {
      return 1;
    }
    int writes = 0;
    pollfd stop = {stop_[0], POLLIN, 0};
    while ((most_writes < 0 || writes < most_writes) &&
           poll(&stop, 1, static_cast<int>((writes == 0 ? first_pause : pause).count())) == 0) {
      const std::string record = update(writes);
      if (style == game_style::holds_the_file_open) {
        const off_t at = static_cast<off_t>((writes % records_rewritten) * record_size);
        if (pwrite(held, record.data(), record.size(), at) != static_cast<ssize_t>(record.size())) {
          return 1;
        }
      } else {
        const int fd = open(path.c_str(), O_WRONLY | O_APPEND);
        if (fd < 0 ||
            write(fd, record.data(), record.size()) != static_cast<ssize_t>(record.size()) ||
            close(fd) != 0) {
          return 1;
        }
      }
      ++writes;
    }
    if (most_writes >= 0) {
      (void)poll(&stop, 1, -1);
    }
    return write(report_[1], &writes, sizeof writes) == sizeof writes ? 0 : 1;
  }

  pid_t child_ = -1;
  int stop_[2] = {-1, -1};
  int report_[2] = {-1, -1};
  int ready_[2] = {-1, -1};
};

// The file the held-open game leaves: its last write to each record over
// the old bytes.
std::string rewritten(std::string bytes, int writes) {
  for (int n = 0; n < writes; ++n) {
    const std::size_t at = (n % running_game::records_rewritten) * record_size;
    bytes.replace(at, record_size, running_game::update(n));
  }
  return bytes;
}

TEST(running_game, a_night_with_nothing_to_purge_only_reads) {
  scratch_directory game;
  make_game(game, players(100000, 0));
  write_file(game.file("zp_bull.dat"), alltime_bytes("player 4999", 4999));
  write_file(game.file("player.old"), "what an earlier purge dropped");
  const struct stat players_before = status_of(game.file("player.dat"));
  const struct stat alltime_before = status_of(game.file("zp_bull.dat"));

  const run_result result = run_on(game);

  EXPECT_EQ(result.status, 0) << result.out;
  EXPECT_TRUE(same_times(status_of(game.file("player.dat")), players_before));
  EXPECT_TRUE(same_times(status_of(game.file("zp_bull.dat")), alltime_before));
  EXPECT_EQ(read_file(game.file("player.old")), "what an earlier purge dropped");
  EXPECT_FALSE(file_exists(game.file("player.bak")));
}

TEST(running_game, a_game_holding_the_file_open_loses_nothing_on_a_quiet_night) {
  scratch_directory game;
  const std::string before = players(100000, 0);
  make_game(game, before);
  running_game writer(game.file("player.dat"), game_style::holds_the_file_open,
                      std::chrono::milliseconds(1));
  const run_result result = run_on(game);
  const int writes = writer.stop();

  EXPECT_EQ(result.status, 0) << result.out;
  ASSERT_GT(writes, 0);
  EXPECT_TRUE(read_file(game.file("player.dat")) == rewritten(before, writes));
}

// The purge waits for the file to come free, then declines: the bulletins
// still come from this month's records, and the next run purges. Any
// account may read this player.dat, so the game is not the only suspect.
TEST(running_game, a_game_holding_the_file_open_through_a_purge_night_keeps_it) {
  scratch_directory game;
  const std::string before = players(200, 2);
  make_game(game, before);
  running_game writer(game.file("player.dat"), game_style::holds_the_file_open,
                      std::chrono::milliseconds(50));
  const run_result result = run_on(game);
  const int writes = writer.stop();

  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out,
            "\n\n\n\nplayer.dat is open in another program (the game, or any account that may "
            "read it); it will be purged on a night no one has it open; chmod o-r player.dat "
            "keeps other accounts out\n" +
                colour_reset);
  ASSERT_GT(writes, 0);
  EXPECT_TRUE(read_file(game.file("player.dat")) == rewritten(before, writes));
  EXPECT_FALSE(file_exists(game.file("player.old")));
  EXPECT_FALSE(file_exists(game.file("player.bak")));
  // The best of April, "player 198" with 198, plays no part.
  EXPECT_NE(read_file(game.file("zp_bull.txt")).find("player 199"), std::string::npos);
  EXPECT_EQ(read_file(game.file("zp_bull.txt")).find("player 198"), std::string::npos);
}

// Every new player the game adds while the purge goes on is in the purged
// file: an open during the purge makes it give way and start again.
TEST(running_game, players_added_during_a_purge_are_kept) {
  struct add_case {
    const char* name;
    int records;
    int most_writes;
    std::chrono::milliseconds first_pause;
    std::chrono::milliseconds pause;
  };
  // One open a moment into the purge of a large file; then a player at
  // once and every 100 ms, longer than the purge of a smaller file takes even
  // on a slow machine, so that it can end between two opens.
  for (const add_case c :
       {add_case{"one_open_during_the_purge", 400000, 1, std::chrono::milliseconds(5),
                 std::chrono::milliseconds(5)},
        add_case{"a_player_every_100_ms", 100000, -1, std::chrono::milliseconds(0),
                 std::chrono::milliseconds(100)}}) {
    SCOPED_TRACE(c.name);
    // In memory, so that the purge's syncs take no longer than its reading.
    scratch_directory game(true);
    const std::string before = players(c.records, 2);
    make_game(game, before);
    running_game writer(game.file("player.dat"), game_style::opens_for_each_write, c.pause,
                        c.most_writes, c.first_pause);
    const run_result result = run_on(game);
    std::this_thread::sleep_for(std::chrono::milliseconds(350));
    const int writes = writer.stop();

    EXPECT_EQ(result.status, 0) << result.out;
    ASSERT_GT(writes, 0);
    std::string added;
    for (int n = 0; n < writes; ++n) {
      added += running_game::update(n);
    }
    const std::string after = read_file(game.file("player.dat"));
    const std::string kept = records_of_month(before, true);
    // The additions made before the purge read the end of the file are
    // purged with it; those made after it are added to the purged file.
    EXPECT_EQ(after.size(), kept.size() + added.size());
    EXPECT_TRUE(after.compare(0, kept.size(), kept) == 0) << "the kept records changed";
    EXPECT_TRUE(after.compare(kept.size(), std::string::npos, added) == 0)
        << "a player the game added is missing";
    EXPECT_TRUE(read_file(game.file("player.old")) == records_of_month(before, false));
  }
}

// On a file system without leases (NFS) the run checks instead that the
// file did not change while it read it, and purges all the same.
TEST(running_game, a_run_that_may_not_take_a_lease_still_purges) {
  scratch_directory game;
  const std::string before = players(1000, 3);
  make_game(game, before);

  run_request request;
  request.program = zp_test::dated_program_path();
  request.arguments = {"zarko.cfg"};
  request.directory = game.path();
  request.environment = {"ZP_BULL_TEST_DATE=2024-05-03", "ZP_BULL_TEST_NO_LEASES=1"};
  const run_result result = zp_test::run_program(request);

  EXPECT_EQ(result.status, 0) << result.out;
  EXPECT_TRUE(read_file(game.file("player.dat")) == records_of_month(before, true));
  EXPECT_TRUE(read_file(game.file("player.old")) == records_of_month(before, false));
}

// A game in a child process that holds player.dat open for `hold`, then
// writes `bytes` at `at` and closes it.
pid_t hold_then_write(const std::string& path, std::chrono::milliseconds hold, off_t at,
                      const std::string& bytes) {
  int ready[2];
  if (pipe(ready) != 0) {
    throw std::runtime_error("pipe");
  }
  const pid_t child = fork();
  if (child == 0) {
    const int fd = open(path.c_str(), O_RDWR);
    const bool told = fd >= 0 && write(ready[1], "r", 1) == 1;
    std::this_thread::sleep_for(hold);
    const bool written =
        told && pwrite(fd, bytes.data(), bytes.size(), at) == static_cast<ssize_t>(bytes.size());
    _exit(written && close(fd) == 0 ? 0 : 1);
  }
  close(ready[1]);
  char byte = 0;
  if (read(ready[0], &byte, 1) != 1) {
    throw std::runtime_error("the game did not start");
  }
  close(ready[0]);
  return child;
}

bool exited_well(pid_t child) {
  int status = 0;
  return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The purge waits for the game to close the file; what the game wrote
// meanwhile is what the purge, the all-time record and the bulletins see.
TEST(running_game, what_the_game_writes_while_the_purge_waits_counts) {
  struct wait_case {
    const char* name;
    std::string written;  // over the first record, of April
    std::string players_after;
    bool archive_replaced;
  };
  const std::string bob = player_bytes("bob", run_month, 20);
  const std::string dee = player_bytes("dee", 4, 40);
  const std::string archive = player_bytes("march", 3, 1);
  for (const wait_case& c :
       {wait_case{"the_old_player_comes_back_with_a_high_score",
                  player_bytes("alice", run_month, 3000),
                  player_bytes("alice", run_month, 3000) + bob, false},
        wait_case{"a_new_player_takes_the_old_slot", player_bytes("cyd", 4, 3000), bob, true}}) {
    SCOPED_TRACE(c.name);
    scratch_directory game;
    make_game(game, dee + bob);
    write_file(game.file("player.old"), archive);
    const struct stat before = status_of(game.file("player.dat"));
    const pid_t child =
        hold_then_write(game.file("player.dat"), std::chrono::milliseconds(300), 0, c.written);
    const run_result result = run_on(game);
    ASSERT_TRUE(exited_well(child));

    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_EQ(read_file(game.file("player.dat")), c.players_after);
    // Nothing left to drop: the file is only read, and the archive stays.
    EXPECT_EQ(status_of(game.file("player.dat")).st_ino != before.st_ino, c.archive_replaced);
    EXPECT_EQ(read_file(game.file("player.old")), c.archive_replaced ? c.written : archive);
    const std::string best = c.archive_replaced ? "bob" : "alice";
    EXPECT_EQ(read_file(game.file("zp_bull.dat")).substr(0, best.size()), best);
  }
}

// A second run waits for the first, rather than removing its temporaries.
TEST(running_game, a_second_run_waits_for_the_first) {
  scratch_directory game;
  make_game(game, players(100, 2));
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t first = fork();
  if (first == 0) {
    const int lock = open(game.file("zp_bull.lck").c_str(), O_RDONLY | O_CREAT, 0660);
    const bool locked = lock >= 0 && flock(lock, LOCK_EX) == 0;
    const bool told = locked && write(ready[1], "r", 1) == 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    _exit(told ? 0 : 1);
  }
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  const auto started = std::chrono::steady_clock::now();
  const run_result result = run_on(game);
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(250));
  ASSERT_TRUE(exited_well(first));
  EXPECT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(read_file(game.file("player.old")).size(), 50 * record_size);
}

// player.old holds the whole records the last purge that dropped any
// dropped, so a restore undoes it; a part record at the end is only cut off.
TEST(running_game, player_old_holds_what_the_last_purge_dropped) {
  scratch_directory game;
  const std::string april = player_bytes("apr", 4, 50);
  const std::string may = player_bytes("may", 5, 60);
  const std::string july = player_bytes("jul", 7, 70);
  make_game(game, april + may + july + "part");

  ASSERT_EQ(run_on(game, "2024-05-31").status, 0);
  EXPECT_EQ(read_file(game.file("player.dat")), may);
  EXPECT_EQ(read_file(game.file("player.old")), april + july);

  ASSERT_EQ(run_on(game, "2024-05-31").status, 0);  // nothing to drop
  EXPECT_EQ(read_file(game.file("player.old")), april + july);

  ASSERT_EQ(run_on(game, "2024-06-01").status, 0);
  EXPECT_EQ(read_file(game.file("player.dat")), "");
  EXPECT_EQ(read_file(game.file("player.old")), may);
}

// The test build's run, stopped at a named step of its purge.
zp_test::stop_request purge_stopping_at(const scratch_directory& game, const char* step,
                                        bool leases) {
  zp_test::stop_request request(game.path(), {"zarko.cfg"}, step, {"ZP_BULL_TEST_DATE=2024-05-03"});
  if (!leases) {
    request.environment.emplace_back("ZP_BULL_TEST_NO_LEASES=1");
  }
  return request;
}

// Whether someone waits to open a file the run holds a lease on.
bool holds_back_an_opener(const zp_test::stopped_run& run) {
  std::ifstream locks("/proc/locks");
  const std::string owner = " " + std::to_string(run.pid()) + " ";
  for (std::string line; std::getline(locks, line);) {
    if (line.find("LEASE  BREAKING") != std::string::npos &&
        line.find(owner) != std::string::npos) {
      return true;
    }
  }
  return false;
}

// A game in a child process that opens player.dat to add one player.
pid_t add_a_player(const std::string& path, const std::string& record) {
  const pid_t child = fork();
  if (child == 0) {
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND);
    const bool written =
        fd >= 0 && write(fd, record.data(), record.size()) == static_cast<ssize_t>(record.size());
    _exit(written && close(fd) == 0 ? 0 : 1);
  }
  return child;
}

// The game opens player.dat once, at one step of the purge's commit: before
// the new file takes the name, between that and the check of the old one,
// or after the check. With a lease the open waits for the run, and a game
// that opened the old file makes the purge give way and start over; without
// one, a write to the old file before the check is seen there.
TEST(running_game, a_player_added_at_any_step_of_the_commit_is_kept) {
  struct commit_case {
    const char* step;
    bool leases;
  };
  const std::string before = players(300, 2);
  const std::string added = player_bytes("newcomer", run_month, 4321);
  for (const commit_case c :
       {commit_case{"before_exchange", true}, commit_case{"after_exchange", true},
        commit_case{"after_check", true}, commit_case{"before_exchange", false},
        commit_case{"after_exchange", false}, commit_case{"after_check", false}}) {
    SCOPED_TRACE(std::string(c.step) + (c.leases ? ", leased" : ", without leases"));
    scratch_directory game;
    make_game(game, before);
    zp_test::stopped_run run(purge_stopping_at(game, c.step, c.leases));
    ASSERT_TRUE(run.stopped()) << "the run did not reach its step";
    const pid_t game_process = add_a_player(game.file("player.dat"), added);
    if (c.leases) {
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!holds_back_an_opener(run) && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      ASSERT_TRUE(holds_back_an_opener(run)) << "the game's open was not held back";
    } else {
      ASSERT_TRUE(exited_well(game_process));
    }

    const int status = run.finish();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    if (c.leases) {
      ASSERT_TRUE(exited_well(game_process));
    }
    EXPECT_TRUE(read_file(game.file("player.dat")) == records_of_month(before, true) + added)
        << "the player the game added is lost";
    EXPECT_TRUE(read_file(game.file("player.old")) == records_of_month(before, false));
    EXPECT_FALSE(file_exists(game.file("player.bak")));
    EXPECT_FALSE(file_exists(game.file("player.old.prev")));
  }
}

}  // namespace
