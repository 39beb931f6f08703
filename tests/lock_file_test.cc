// The run's lock file cannot be turned against the night: one that others
// may open is closed to them again before it is locked, one that is another
// file too is refused, and however it is found no two runs overlap.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/process.h"

namespace {

using zp_test::configuration;
using zp_test::player_bytes;
using zp_test::read_file;
using zp_test::run_request;
using zp_test::run_result;
using zp_test::scratch_directory;
using zp_test::write_file;

const char* const test_date = "ZP_BULL_TEST_DATE=2024-05-15";
const std::string banner_output = "\n\n\n\n";
const std::string colour_reset = "\033[00;37m\n";
const std::string april_and_may = player_bytes("bob", 4, 50) + player_bytes("ann", 5, 120);
const char* const access_acl = "system.posix_acl_access";

void check(bool done, const std::string& what) {
  if (!done) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
  }
}

void make_game(const scratch_directory& game, const std::string& players = april_and_may) {
  write_file(game.file("zarko.cfg"), configuration("ANSI", "zp_bull.ans", "zp_bull.txt"));
  write_file(game.file("player.dat"), players);
  write_file(game.file("zp_bull.dat"), zp_test::alltime_bytes("Old Timer", 900));
}

struct stat status_of(const std::string& path) {
  struct stat status;
  check(lstat(path.c_str(), &status) == 0, "lstat " + path);
  return status;
}

mode_t mode_of(const std::string& path) {
  return status_of(path).st_mode & 07777;
}

void set_mode(const std::string& path, mode_t mode) {
  check(chmod(path.c_str(), mode) == 0, "chmod " + path);
}

run_result run_in(const scratch_directory& game, const std::string& option = "") {
  run_request request{zp_test::dated_program_path(), {"zarko.cfg"}, game.path(), {test_date}};
  if (!option.empty()) {
    request.arguments.insert(request.arguments.begin(), option);
  }
  return zp_test::run_program(request);
}

// An access ACL that lets the account `named` read and write, as
// setfacl -m u:<named>:rw leaves it: the header, then each entry's tag,
// permissions and id, little-endian.
std::string acl_naming(std::uint32_t named) {
  std::string bytes;
  auto add = [&bytes](std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) {
      bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
    }
  };
  add(2, 4);
  const std::uint32_t no_id = 0xFFFFFFFF;
  const std::uint32_t entries[][3] = {
      {0x01, 6, no_id}, {0x02, 6, named}, {0x04, 6, no_id}, {0x10, 6, no_id}, {0x20, 0, no_id}};
  for (const auto& entry : entries) {
    add(entry[0], 2);
    add(entry[1], 2);
    add(entry[2], 4);
  }
  return bytes;
}

bool has_acl(const std::string& path) {
  return getxattr(path.c_str(), access_acl, nullptr, 0) >= 0;
}

// A lock file others may open is told by a look, which changes nothing, and
// set back to 0660 by the night, on the same file.
TEST(lock_file, open_to_others_is_set_back_by_the_next_night) {
  struct open_case {
    const char* name;
    mode_t mode;
    bool acl;
    bool open;  // to other accounts
  };
  const open_case cases[] = {
      {"readable_by_all", 0664, false, true},
      {"written_by_all", 0602, false, true},
      {"named_account_in_an_acl", 0660, true, true},
      {"closer_than_made", 0640, false, false},
  };
  for (const open_case& c : cases) {
    SCOPED_TRACE(c.name);
    const scratch_directory game;
    make_game(game, player_bytes("ann", 5, 120));
    const std::string lock = game.file("zp_bull.lck");
    write_file(lock, "");
    set_mode(lock, c.mode);
    if (c.acl) {
      const std::string acl = acl_naming(4242);
      if (setxattr(lock.c_str(), access_acl, acl.data(), acl.size(), 0) != 0) {
        ASSERT_TRUE(errno == ENOTSUP) << std::strerror(errno);
        continue;  // a file system without ACLs
      }
      ASSERT_TRUE(has_acl(lock));
    }
    const struct stat before = status_of(lock);

    const run_result look = run_in(game, "--dry-run");

    const std::string told = "zp_bull.lck: any account may open it; would be set to 0660\n";
    EXPECT_EQ(look.out.find(told) != std::string::npos, c.open) << look.out;
    EXPECT_EQ(look.out.find("zp_bull.lck"), look.out.find(told)) << look.out;
    EXPECT_EQ(mode_of(lock), c.mode);
    EXPECT_EQ(has_acl(lock), c.acl);

    const run_result night = run_in(game);

    EXPECT_EQ(night.out, banner_output + colour_reset);
    EXPECT_EQ(night.status, 0);
    EXPECT_EQ(mode_of(lock), c.open ? 0660u : c.mode);
    EXPECT_FALSE(has_acl(lock));
    EXPECT_EQ(status_of(lock).st_ino, before.st_ino);
  }
}

// A lock file that is also another file is refused before anything, a look
// as much as a night, and nothing is changed: no wait for a lease the lock
// itself would keep, no mode set on the game's file.
TEST(lock_file, another_file_at_its_name_is_refused_at_once) {
  struct link_case {
    const char* name;
    const char* linked;  // the lock's other name
    const char* option;
    std::string reason;
  };
  const std::string advice = "; remove zp_bull.lck while no zp_bull runs\n";
  const link_case cases[] = {
      {"player_dat", "player.dat", "", "is the same file as player.dat" + advice},
      {"player_dat_in_a_look", "player.dat", "--dry-run",
       "is the same file as player.dat" + advice},
      {"archive_in_another_spelling", "Player.Old", "", "is the same file as Player.Old" + advice},
      {"alltime_file", "zp_bull.dat", "", "is the same file as zp_bull.dat" + advice},
      {"configuration", "zarko.cfg", "", "is the same file as zarko.cfg" + advice},
      {"a_file_elsewhere", "elsewhere/lock", "", "has other hard links" + advice},
  };
  for (const link_case& c : cases) {
    SCOPED_TRACE(c.name);
    const scratch_directory game;
    make_game(game);
    std::filesystem::create_directory(game.file("elsewhere"));
    write_file(game.file("Player.Old"), player_bytes("cyd", 3, 10));
    write_file(game.file("elsewhere/lock"), "");
    const std::string linked = game.file(c.linked);
    set_mode(linked, 0604);
    check(link(linked.c_str(), game.file("zp_bull.lck").c_str()) == 0, "link");
    const auto before = zp_test::regular_files_under(game.path());
    const struct stat linked_before = status_of(linked);

    const run_result result = run_in(game, c.option);

    const std::string error = "Error locking zp_bull.lck: " + c.reason;
    if (c.option[0] == '\0') {
      EXPECT_EQ(result.out, banner_output + error + colour_reset);
    } else {
      const std::string directory = std::filesystem::canonical(game.path()).string();
      EXPECT_EQ(result.out, "Directory: " + directory + "\n" + error);
    }
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(zp_test::regular_files_under(game.path()), before);
    const struct stat linked_after = status_of(linked);
    EXPECT_EQ(linked_after.st_mode, linked_before.st_mode);
    EXPECT_EQ(linked_after.st_ino, linked_before.st_ino);
    EXPECT_EQ(linked_after.st_nlink, 2u);
  }
}

// Runs started together, each stopping itself once it has the lock file
// open and again once it holds the lock: no other may reach the lock while
// one is stopped there. Each round the file is open to others and all three
// have opened it before any goes on, so that the first sets it back while
// the others hold it open too.
TEST(lock_file, runs_started_together_never_overlap) {
  const scratch_directory game;
  make_game(game, player_bytes("ann", 5, 120));
  const std::string lock = game.file("zp_bull.lck");
  write_file(lock, "");
  std::vector<std::string> words =
      zp_test::command_words(zp_test::dated_program_path(), {"zarko.cfg"});
  std::vector<char*> argv = zp_test::pointers_to(words);
  std::vector<std::string> environment{"PATH=/usr/bin:/bin", "LANG=C.UTF-8", test_date,
                                       "ZP_BULL_TEST_STOP_AT=lock file open,locked"};
  std::vector<char*> envp = zp_test::pointers_to(environment);
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addchdir_np(&quiet, game.path().c_str());
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);

  constexpr int rounds = 10;
  constexpr int runs = 3;
  std::vector<std::string> log;  // "start <pid>" once it holds the lock, "end <pid>" at its exit
  std::map<pid_t, int> stops;    // of each run still running
  // A run left stopped by a failed assertion is not left behind.
  struct killed_at_the_end {
    std::map<pid_t, int>& runs;
    ~killed_at_the_end() {
      for (const auto& run : runs) {
        kill(run.first, SIGKILL);
        waitpid(run.first, nullptr, 0);
      }
    }
  } cleanup{stops};
  auto take_event = [&](pid_t child, int status) {
    if (WIFSTOPPED(status)) {
      if (++stops[child] == 2) {
        log.push_back("start " + std::to_string(child));
      }
      return;
    }
    log.push_back("end " + std::to_string(child));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    stops.erase(child);
  };
  auto continue_all = [&] {
    for (const auto& run : stops) {
      kill(run.first, SIGCONT);
    }
  };
  for (int round = 0; round < rounds; ++round) {
    set_mode(lock, 0664);
    for (int i = 0; i < runs; ++i) {
      pid_t child = -1;
      ASSERT_EQ(posix_spawn(&child, argv[0], &quiet, nullptr, argv.data(), envp.data()), 0);
      stops[child] = 0;
    }
    for (int opened = 0; opened < runs; ++opened) {
      int status = 0;
      const pid_t child = waitpid(-1, &status, WUNTRACED);
      ASSERT_TRUE(child > 0 && WIFSTOPPED(status)) << status;
      take_event(child, status);
    }
    continue_all();
    while (!stops.empty()) {
      int status = 0;
      const pid_t child = waitpid(-1, &status, WUNTRACED);
      ASSERT_GT(child, 0);
      take_event(child, status);
      if (!WIFSTOPPED(status)) {
        continue;
      }
      // A moment for any other run to take a lock it should not get.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      pid_t other;
      while ((other = waitpid(-1, &status, WUNTRACED | WNOHANG)) > 0) {
        take_event(other, status);
      }
      continue_all();
    }
  }
  posix_spawn_file_actions_destroy(&quiet);

  EXPECT_EQ(log.size(), static_cast<std::size_t>(2 * rounds * runs));
  for (std::size_t i = 0; i + 1 < log.size(); i += 2) {
    ASSERT_EQ(log[i].rfind("start ", 0), 0u) << i;
    EXPECT_EQ(log[i + 1], "end " + log[i].substr(6)) << i;
  }
  EXPECT_EQ(mode_of(lock), 0660u);
}

}  // namespace
