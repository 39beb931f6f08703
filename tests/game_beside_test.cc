// The game writes player.dat at each moment of a purge: while the run reads
// it, while the run waits for the game to let go of it, and while the run
// syncs what it wrote. The run stops itself at that named step, the game
// writes, and the run goes on; what the game wrote must be in player.dat,
// what the purge dropped in player.old, and the best score it wrote counts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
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
using zp_test::scratch_directory;
using zp_test::write_file;

constexpr int run_month = 5;
constexpr std::size_t record_size = 40;

// The first record is of the month and comes before the first one dropped.
const std::string players_before = player_bytes("ann", run_month, 120) +
                                   player_bytes("apr", 4, 900) +
                                   player_bytes("bob", run_month, 300) + player_bytes("abe", 4, 10);
const std::string old_alltime = alltime_bytes("old hand", 500);

enum class game_write {
  adds_a_player,       // a new player of the month at the end
  rewrites_the_first,  // the first record again, same size, with a new best score
  // The same, then the file's times set back as they were, as a copy that
  // keeps times would leave them.
  rewrites_the_first_keeping_its_times,
  adds_a_player_keeping_its_times,
};

bool adds(game_write what) {
  return what == game_write::adds_a_player || what == game_write::adds_a_player_keeping_its_times;
}

bool keeps_times(game_write what) {
  return what == game_write::rewrites_the_first_keeping_its_times ||
         what == game_write::adds_a_player_keeping_its_times;
}

std::string written_record(game_write what) {
  return adds(what) ? player_bytes("new", run_month, 1500) : player_bytes("ann", run_month, 2000);
}

std::string after_the_game(game_write what) {
  return adds(what) ? players_before + written_record(what)
                    : written_record(what) + players_before.substr(record_size);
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

// The bulletins show the top ten of the records as the run last read them:
// a night run on a copy of one of `read` (player.dat as it is now, if none is
// given) and of zp_bull.dat writes the same bytes.
void expect_bulletins_show_the_records(const scratch_directory& game,
                                       std::vector<std::string> read = {}) {
  if (read.empty()) {
    read.push_back(read_file(game.file("player.dat")));
  }
  bool shown = false;
  for (const std::string& players : read) {
    scratch_directory again;
    write_file(again.file("zarko.cfg"), configuration("ANSI", "zp_bull.ans", "zp_bull.txt"));
    write_file(again.file("player.dat"), players);
    write_file(again.file("zp_bull.dat"), read_file(game.file("zp_bull.dat")));
    zp_test::run_request request;
    request.program = zp_test::dated_program_path();
    request.arguments = {"zarko.cfg"};
    request.directory = again.path();
    request.environment = {"ZP_BULL_TEST_DATE=2024-05-03"};
    EXPECT_EQ(zp_test::run_program(request).status, 0);
    shown = shown || (read_file(game.file("zp_bull.ans")) == read_file(again.file("zp_bull.ans")) &&
                      read_file(game.file("zp_bull.txt")) == read_file(again.file("zp_bull.txt")));
  }
  EXPECT_TRUE(shown) << "the bulletins do not show the top ten of the records the run read";
}

// The game in a child process: it opens player.dat at once, or only when
// told to write, then writes and closes it, or with `keeps_it_open` keeps it
// open until let go. An open while the run holds its lease waits until the
// run lets go.
class game_process {
 public:
  game_process(const std::string& path, game_write what, bool open_at_once,
               bool keeps_it_open = false)
      : keeps_it_open_(keeps_it_open) {
    int ready[2];
    if (pipe(go_) != 0 || pipe(ready) != 0) {
      throw std::runtime_error("pipe");
    }
    pid_ = fork();
    if (pid_ == 0) {
      close(go_[1]);
      close(ready[0]);
      int fd = open_at_once ? open(path.c_str(), O_RDWR) : -1;
      char byte = 0;
      if (write(ready[1], "r", 1) != 1 || read(go_[0], &byte, 1) != 1) {
        _exit(2);
      }
      if (fd < 0) {
        fd = open(path.c_str(), O_RDWR);
      }
      struct stat status;
      const std::string record = written_record(what);
      const off_t at = adds(what) && fstat(fd, &status) == 0 ? status.st_size : 0;
      struct stat before;
      bool written =
          fd >= 0 && fstat(fd, &before) == 0 &&
          pwrite(fd, record.data(), record.size(), at) == static_cast<ssize_t>(record.size());
      if (written && keeps_times(what)) {
        const timespec times[2] = {before.st_atim, before.st_mtim};
        written = futimens(fd, times) == 0;
      }
      while (keeps_it_open && read(go_[0], &byte, 1) > 0) {
      }
      _exit(written && close(fd) == 0 ? 0 : 1);
    }
    close(go_[0]);
    close(ready[1]);
    char byte = 0;
    if (read(ready[0], &byte, 1) != 1) {
      throw std::runtime_error("the game did not start");
    }
    close(ready[0]);
  }

  void write_now() {
    if (write(go_[1], "w", 1) != 1) {
      throw std::runtime_error("the game went away");
    }
    if (!keeps_it_open_) {
      let_go();
    }
  }

  void let_go() {
    close(go_[1]);
  }

  // True once the game has written and closed the file; with `wait`, waits for it.
  bool done(bool wait) {
    if (exited_) {
      return true;
    }
    int status = 0;
    if (waitpid(pid_, &status, wait ? 0 : WNOHANG) != pid_) {
      return false;
    }
    exited_ = true;
    wrote_ = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return true;
  }

  bool wrote() const {
    return wrote_;
  }

 private:
  bool keeps_it_open_;
  pid_t pid_ = -1;
  int go_[2] = {-1, -1};
  bool exited_ = false;
  bool wrote_ = false;
};

// The run has been told that its lease is being broken, while stopped.
bool lease_break_pending(pid_t run) {
  std::ifstream status("/proc/" + std::to_string(run) + "/status");
  std::string line;
  unsigned long long pending = 0;
  while (std::getline(status, line)) {
    if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0) {
      pending |= std::stoull(line.substr(7), nullptr, 16);
    }
  }
  return (pending & (1ULL << (SIGIO - 1))) != 0;
}

// Runs the program until it ends, calling `at_stop` if it stops at `step`,
// and letting it go on each time. With `notice_held_back`, the kernel's
// notice that a lease is being broken stays blocked, as it is in the moment
// before it arrives. Returns its wait status.
int run_stopping(const scratch_directory& game, const std::string& output, const char* step,
                 const std::vector<std::string>& settings,
                 const std::function<void(pid_t)>& at_stop, bool notice_held_back = false) {
  // The settings come first, so that they win over the defaults.
  std::vector<std::string> environment = settings;
  environment.insert(environment.end(),
                     {"ZP_BULL_TEST_DATE=2024-05-03", "ZP_BULL_TEST_WAIT_SECONDS=5"});
  zp_test::stop_request request(game.path(), {"zarko.cfg"}, step, environment);
  request.output = output;
  request.lease_notice_blocked = notice_held_back;
  zp_test::stopped_run run(request);
  if (run.stopped()) {
    at_stop(run.pid());
  }
  return run.finish();
}

// These watch the run's own process for its leases and the kernel's notice;
// under an emulator that process is the emulator's.
bool started_through_a_prefix() {
  return zp_test::program_runs_under_emulator();
}

struct beside_case {
  const char* name;
  const char* step;  // where the run stops for the game to write
  bool leases;
  game_write what;
  bool game_holds_the_file_from_the_start;
  bool notice_held_back = false;
};

void PrintTo(const beside_case& c, std::ostream* out) {
  *out << c.name;
}

const beside_case beside_cases[] = {
    {"adds_while_the_run_reads", "player block read", true, game_write::adds_a_player, false},
    {"adds_while_the_run_reads_without_leases", "player block read", false,
     game_write::adds_a_player, false},
    // Before the first dropped record, so the month's best must be read again.
    {"rewrites_while_the_run_reads_without_leases", "player block read", false,
     game_write::rewrites_the_first, false},
    {"rewrites_while_the_run_waits_for_the_lease", "lease refused", true,
     game_write::rewrites_the_first, true},
    {"adds_during_the_final_syncs", "final syncs", true, game_write::adds_a_player, false},
    {"adds_during_the_final_syncs_before_the_notice_arrives", "final syncs", true,
     game_write::adds_a_player, false, true},
    {"rewrites_during_the_final_syncs", "final syncs", true, game_write::rewrites_the_first, false},
    {"adds_during_the_final_syncs_without_leases", "final syncs", false, game_write::adds_a_player,
     false},
    {"rewrites_during_the_final_syncs_without_leases", "final syncs", false,
     game_write::rewrites_the_first, false},
    {"rewrites_keeping_its_times_during_the_final_syncs_without_leases", "final syncs", false,
     game_write::rewrites_the_first_keeping_its_times, false},
    // Opened before player.dat took the new file, it writes the old one.
    {"adds_keeping_its_times_after_the_exchange_without_leases", "after_exchange", false,
     game_write::adds_a_player_keeping_its_times, true},
};

class game_beside : public testing::TestWithParam<beside_case> {};

TEST_P(game_beside, the_run_keeps_what_the_game_wrote) {
  if (started_through_a_prefix()) {
    GTEST_SKIP() << "the program runs under an emulator; these watch its process";
  }
  const beside_case& c = GetParam();
  scratch_directory game;
  scratch_directory aside;
  write_file(game.file("zarko.cfg"), configuration("ANSI", "zp_bull.ans", "zp_bull.txt"));
  write_file(game.file("player.dat"), players_before);
  write_file(game.file("zp_bull.dat"), old_alltime);
  // Long ago, so that a rewrite of the same size shows in the file's times.
  const timespec long_ago[2] = {{946684800, 0}, {946684800, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, game.file("player.dat").c_str(), long_ago, 0), 0);

  game_process writer(game.file("player.dat"), c.what, c.game_holds_the_file_from_the_start);
  std::vector<std::string> settings;
  if (!c.leases) {
    settings.emplace_back("ZP_BULL_TEST_NO_LEASES=1");
  }
  bool game_told = false;
  const int status = run_stopping(
      game, aside.file("output"), c.step, settings,
      [&](pid_t run) {
        game_told = true;
        writer.write_now();
        // The game's open waits while the run holds its lease; the run is told
        // of it at once, and lets go when it goes on.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!writer.done(false) && !lease_break_pending(run) &&
               std::chrono::steady_clock::now() < give_up) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      },
      c.notice_held_back);
  ASSERT_TRUE(game_told) << "the run never reached " << c.step;
  ASSERT_TRUE(writer.done(true) && writer.wrote()) << "the game could not write";

  const std::string output = read_file(aside.file("output"));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  const std::string model = after_the_game(c.what);
  EXPECT_TRUE(read_file(game.file("player.dat")) == records_of_month(model, true))
      << "player.dat is not this month's records as the game left them";
  EXPECT_TRUE(read_file(game.file("player.old")) == records_of_month(model, false))
      << "player.old is not what the purge dropped";
  // The new holder's name and its NUL over the front of the old one.
  const std::string best = adds(c.what) ? alltime_bytes(std::string("new\0hand", 8), 1500)
                                        : alltime_bytes(std::string("ann\0hand", 8), 2000);
  EXPECT_TRUE(read_file(game.file("zp_bull.dat")) == best)
      << "the best score the game wrote is not the all-time record";
  expect_bulletins_show_the_records(game);
  EXPECT_FALSE(file_exists(game.file("player.bak")));
  EXPECT_FALSE(file_exists(game.file("player.old.tmp")));
}

INSTANTIATE_TEST_SUITE_P(steps, game_beside, testing::ValuesIn(beside_cases),
                         [](const testing::TestParamInfo<beside_case>& info) {
                           return std::string(info.param.name);
                         });

// A file put at the purge's temporary name while the run waits for the game
// is someone else's: the run never writes into it, so player.dat never ends
// in its bytes.
TEST(game_beside, a_file_planted_at_the_temporary_is_not_written_into) {
  if (started_through_a_prefix()) {
    GTEST_SKIP() << "the program runs under an emulator; these watch its process";
  }
  scratch_directory game;
  scratch_directory aside;
  write_file(game.file("zarko.cfg"), configuration("ANSI", "zp_bull.ans", "zp_bull.txt"));
  write_file(game.file("player.dat"), players_before);
  const std::string junk(4000, 'J');
  game_process writer(game.file("player.dat"), game_write::rewrites_the_first, true);
  const int status = run_stopping(game, aside.file("output"), "lease refused", {}, [&](pid_t) {
    write_file(game.file("player.bak"), junk);
    writer.write_now();
    writer.done(true);
  });
  ASSERT_TRUE(writer.wrote());

  const std::string model = after_the_game(game_write::rewrites_the_first);
  const std::string players = read_file(game.file("player.dat"));
  EXPECT_TRUE(players == model || players == records_of_month(model, true))
      << "player.dat is " << players.size() << " bytes of neither the old file nor the purged one";
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    EXPECT_TRUE(players == records_of_month(model, true)) << "status 0 without the purge";
    expect_bulletins_show_the_records(game);
  }
}

// A game that saves by renaming a new file over player.dat, with and without
// leases: the run's lease is on the old file, which no one opens, so only its
// name shows that the file the run read is gone.
TEST(game_beside, a_player_file_renamed_over_during_the_final_syncs_is_purged_again) {
  if (started_through_a_prefix()) {
    GTEST_SKIP() << "the program runs under an emulator; these watch its process";
  }
  for (const bool leases : {true, false}) {
    SCOPED_TRACE(leases ? "with leases" : "without leases");
    scratch_directory game;
    scratch_directory aside;
    write_file(game.file("zarko.cfg"), configuration("ANSI", "zp_bull.ans", "zp_bull.txt"));
    write_file(game.file("player.dat"), players_before);
    write_file(game.file("zp_bull.dat"), old_alltime);
    const std::string saved = after_the_game(game_write::adds_a_player);
    std::vector<std::string> settings;
    if (!leases) {
      settings.emplace_back("ZP_BULL_TEST_NO_LEASES=1");
    }
    const int status =
        run_stopping(game, aside.file("output"), "final syncs", settings, [&](pid_t) {
          write_file(game.file("player.new"), saved);
          std::filesystem::rename(game.file("player.new"), game.file("player.dat"));
        });

    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << read_file(aside.file("output"));
    EXPECT_TRUE(read_file(game.file("player.dat")) == records_of_month(saved, true))
        << "player.dat is not this month's records as the game saved them";
    EXPECT_TRUE(read_file(game.file("player.old")) == records_of_month(saved, false));
    expect_bulletins_show_the_records(game);
  }
}

// A program that only reads player.dat, opening it while the run syncs and
// keeping it open: the purge gives way to it as to a writer.
TEST(game_beside, a_reader_opening_the_file_during_the_final_syncs_is_given_way_to) {
  if (started_through_a_prefix()) {
    GTEST_SKIP() << "the program runs under an emulator; these watch its process";
  }
  scratch_directory game;
  scratch_directory aside;
  write_file(game.file("zarko.cfg"), configuration("ANSI", "zp_bull.ans", "zp_bull.txt"));
  write_file(game.file("player.dat"), players_before);
  int let_go[2];
  ASSERT_EQ(pipe(let_go), 0);
  pid_t reader = -1;
  const int status = run_stopping(
      game, aside.file("output"), "final syncs", {"ZP_BULL_TEST_WAIT_SECONDS=1"}, [&](pid_t run) {
        reader = fork();
        if (reader == 0) {
          close(let_go[1]);
          const int fd = open(game.file("player.dat").c_str(), O_RDONLY);
          char byte = 0;
          while (read(let_go[0], &byte, 1) > 0) {
          }
          _exit(fd >= 0 ? 0 : 1);
        }
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!lease_break_pending(run) && std::chrono::steady_clock::now() < give_up) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      });
  close(let_go[0]);
  close(let_go[1]);
  int reader_status = 0;
  ASSERT_EQ(waitpid(reader, &reader_status, 0), reader);

  const std::string output = read_file(aside.file("output"));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << output;
  // A player.dat others may read could be held by any of them.
  EXPECT_NE(output.find("player.dat is open in another program (the game, or any account that may "
                        "read it); it will be purged on a night no one has it open"),
            std::string::npos)
      << output;
  EXPECT_TRUE(read_file(game.file("player.dat")) == players_before);
  EXPECT_FALSE(file_exists(game.file("player.old")));
  expect_bulletins_show_the_records(game);
}

// The game opens the file once player.old has taken what the purge drops,
// and keeps it: the purge gives way, then declines, and the archive an
// earlier purge left is back as it was.
TEST(game_beside, a_purge_that_gives_way_puts_the_earlier_archive_back) {
  if (started_through_a_prefix()) {
    GTEST_SKIP() << "the program runs under an emulator; these watch its process";
  }
  scratch_directory game;
  scratch_directory aside;
  write_file(game.file("zarko.cfg"), configuration("ANSI", "zp_bull.ans", "zp_bull.txt"));
  write_file(game.file("player.dat"), players_before);
  const std::string earlier_archive = player_bytes("mar", 3, 1);
  write_file(game.file("player.old"), earlier_archive);
  game_process writer(game.file("player.dat"), game_write::adds_a_player, false, true);
  const int status = run_stopping(
      game, aside.file("output"), "archive installed", {"ZP_BULL_TEST_WAIT_SECONDS=1"},
      [&](pid_t run) {
        writer.write_now();
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!lease_break_pending(run) && std::chrono::steady_clock::now() < give_up) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      });
  writer.let_go();
  ASSERT_TRUE(writer.done(true) && writer.wrote());

  const std::string output = read_file(aside.file("output"));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << output;
  EXPECT_NE(output.find("player.dat is open in another program"), std::string::npos) << output;
  EXPECT_TRUE(read_file(game.file("player.dat")) == after_the_game(game_write::adds_a_player));
  EXPECT_TRUE(read_file(game.file("player.old")) == earlier_archive)
      << "the earlier archive is not back";
  // The game may write only after the run has read the file again.
  expect_bulletins_show_the_records(game,
                                    {players_before, after_the_game(game_write::adds_a_player)});
  EXPECT_FALSE(file_exists(game.file("player.bak")));
  EXPECT_FALSE(file_exists(game.file("player.old.tmp")));
}

}  // namespace
