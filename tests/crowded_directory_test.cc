// A game directory among thousands of other files is listed once a night,
// under the lock, and nothing of it is kept for the next: a name created,
// renamed or removed between nights is seen whatever the directory's time
// stamps say, and no night reads or writes an extended attribute.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/process.h"

namespace {

using zp_test::player_bytes;
using zp_test::read_file;
using zp_test::run_program;
using zp_test::run_request;
using zp_test::run_result;
using zp_test::scratch_directory;
using zp_test::write_file;

std::time_t settled_stamp() {
  return std::time(nullptr) - 60;
}

void set_directory_mtime(const std::string& directory, std::time_t seconds, long nanoseconds = 0) {
  const timespec times[2] = {{0, UTIME_OMIT}, {seconds, nanoseconds}};
  ASSERT_EQ(utimensat(AT_FDCWD, directory.c_str(), times, 0), 0) << std::strerror(errno);
}

// The names of the program's own attributes on `directory`, one a line.
std::string program_attributes(const std::string& directory) {
  char names[4096];
  const ssize_t got = listxattr(directory.c_str(), names, sizeof names);
  std::string found;
  for (ssize_t at = 0; at < got; at += static_cast<ssize_t>(std::strlen(names + at)) + 1) {
    if (std::strncmp(names + at, "user.zp_bull.", 13) == 0) {
      found += std::string(names + at) + "\n";
    }
  }
  return found;
}

// A night of the dated program, started by the command `before` when given.
run_result night(const scratch_directory& game, const std::vector<std::string>& before = {},
                 const std::string& mode = "") {
  run_request request;
  request.program = zp_test::dated_program_path();
  request.directory = game.path();
  request.environment = {"ZP_BULL_TEST_DATE=2024-05-15", "ASAN_OPTIONS=detect_leaks=0"};
  if (!before.empty()) {
    request.program = before.front();
    request.arguments.assign(before.begin() + 1, before.end());
    request.arguments.push_back(zp_test::dated_program_path());
  }
  if (!mode.empty()) {
    request.arguments.push_back(mode);
  }
  request.arguments.push_back("zarko.cfg");
  return run_program(request);
}

// A game directory among 2,000 other files, more than one read of a listing
// takes, after the night that made its lock and bulletins, whose names last
// changed at `stamp`.
void crowded_game(const scratch_directory& game, std::time_t stamp) {
  write_file(game.file("zarko.cfg"), zp_test::configuration("ANSI", "zp.ans", "zp.txt"));
  write_file(game.file("player.dat"), player_bytes("May Player", 5, 120));
  // The all-time high, shown on every bulletin, is nobody of the month's.
  write_file(game.file("zp_bull.dat"), zp_test::alltime_bytes("Old Champion", 999));
  for (int i = 0; i < 2000; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "message%04d.txt", i);
    const int fd = open(game.file(name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_TRUE(fd >= 0 && close(fd) == 0) << name;
  }
  ASSERT_EQ(night(game).status, 0);
  set_directory_mtime(game.path(), stamp);
}

bool bulletin_shows(const scratch_directory& game, const std::string& name) {
  return read_file(game.file("zp.txt")).find(name) != std::string::npos;
}

// Whether the traced calls read the directory once, to the end: every
// getdents64 on one descriptor, the last alone returning 0.
bool listed_once(const std::string& calls) {
  std::istringstream lines(calls);
  std::string descriptor;
  int calls_made = 0;
  int ends = 0;
  bool ended_last = false;
  for (std::string line; std::getline(lines, line);) {
    const std::size_t at = line.find("getdents64(");
    if (at == std::string::npos) {
      continue;
    }
    const std::size_t from = at + 11;
    const std::string fd = line.substr(from, line.find(',', from) - from);
    if (!descriptor.empty() && fd != descriptor) {
      return false;
    }
    descriptor = fd;
    ++calls_made;
    ended_last = line.size() >= 4 && line.compare(line.size() - 4, 4, " = 0") == 0;
    ends += ended_last ? 1 : 0;
  }
  return calls_made > 1 && ends == 1 && ended_last;
}

TEST(crowded_directory, is_listed_once_a_night_and_sees_each_name_changed_since_the_last) {
  scratch_directory game;
  const std::time_t stamp = settled_stamp();
  crowded_game(game, stamp);
  ASSERT_EQ(night(game).status, 0);
  ASSERT_TRUE(bulletin_shows(game, "May Player"));

  if (std::string why; zp_test::strace_can_trace(why)) {
    scratch_directory traces;
    const std::string trace = traces.file("trace.txt");
    ASSERT_EQ(
        night(game, {zp_test::strace_program, "-f", "-o", trace, "-e", "trace=getdents64,/xattr"})
            .status,
        0);
    const std::string calls = read_file(trace);
    // The lock's own ACL is the one attribute a night asks after.
    EXPECT_EQ(calls.find("user.zp_bull"), std::string::npos) << calls;
    EXPECT_EQ(calls.find("setxattr("), std::string::npos) << calls;
    EXPECT_TRUE(listed_once(calls)) << calls;
    EXPECT_TRUE(bulletin_shows(game, "May Player"));
  }

  struct change {
    const char* what;
    std::function<void()> make;
    const char* shown;
    const char* gone;
  };
  // A night reads the spelling it lists; one that believed names no longer
  // there would find no player file, or the one removed.
  const change changes[] = {
      {"player.dat now Player.Dat, the stamp set to its second again, not its nanosecond",
       [&] {
         write_file(game.file("Player.Dat"), player_bytes("Other Player", 5, 300));
         ASSERT_EQ(unlink(game.file("player.dat").c_str()), 0);
         set_directory_mtime(game.path(), stamp, 5);
       },
       "Other Player", "May Player"},
      {"Player.Dat now PLAYER.DAT, the stamp set back to the one before",
       [&] {
         write_file(game.file("PLAYER.DAT"), player_bytes("Third Player", 5, 400));
         ASSERT_EQ(unlink(game.file("Player.Dat").c_str()), 0);
         set_directory_mtime(game.path(), stamp, 5);
       },
       "Third Player", "Other Player"},
      {"PLAYER.DAT removed, the stamp set back again",
       [&] {
         ASSERT_EQ(unlink(game.file("PLAYER.DAT").c_str()), 0);
         set_directory_mtime(game.path(), stamp, 5);
       },
       "Old Champion", "Third Player"},
  };
  for (const change& each : changes) {
    SCOPED_TRACE(each.what);
    each.make();
    ASSERT_EQ(night(game).status, 0);
    EXPECT_TRUE(bulletin_shows(game, each.shown)) << read_file(game.file("zp.txt"));
    EXPECT_FALSE(bulletin_shows(game, each.gone)) << read_file(game.file("zp.txt"));
  }
}

TEST(crowded_directory, a_name_renamed_between_nights_is_seen_though_the_stamp_is_set_back) {
  scratch_directory game;
  const std::time_t stamp = settled_stamp();
  crowded_game(game, stamp);
  ASSERT_EQ(rename(game.file("player.dat").c_str(), game.file("Player.Dat").c_str()), 0);
  set_directory_mtime(game.path(), stamp);
  const run_result renamed = night(game);
  EXPECT_EQ(renamed.status, 0) << renamed.out;
  EXPECT_EQ(renamed.out.find("Error"), std::string::npos) << renamed.out;
  EXPECT_TRUE(bulletin_shows(game, "May Player")) << read_file(game.file("zp.txt"));
}

TEST(crowded_directory, no_night_and_no_dry_run_keeps_anything_on_the_directory) {
  scratch_directory crowded;
  crowded_game(crowded, settled_stamp());
  EXPECT_EQ(night(crowded).status, 0);
  EXPECT_EQ(night(crowded, {}, "--dry-run").status, 0);
  EXPECT_EQ(night(crowded, {}, "--json").status, 0);
  EXPECT_EQ(program_attributes(crowded.path()), "");

  scratch_directory small;
  write_file(small.file("zarko.cfg"), zp_test::configuration("ANSI", "zp.ans", "zp.txt"));
  write_file(small.file("player.dat"), player_bytes("May Player", 5, 120));
  write_file(small.file("zp_bull.dat"), zp_test::alltime_bytes("Old Champion", 999));
  ASSERT_EQ(night(small).status, 0);
  set_directory_mtime(small.path(), settled_stamp());
  ASSERT_EQ(night(small).status, 0);
  EXPECT_EQ(program_attributes(small.path()), "");
}

}  // namespace
