// A game directory of thousands of other files keeps the game's names it
// holds on itself, so that a night does not read thousands of names; any
// change to a name there, or to the directory's time stamp since, makes the
// night list it again, and names kept in any other shape are not believed.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <thread>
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

constexpr char kept_attribute[] = "user.zp_bull.listing";
// The kept names' header: magic, device, inode, mtime (seconds,
// nanoseconds), the time it was written, the count; then per name its type
// and the name, NUL-ended.
constexpr std::size_t inode_at = 16;
constexpr std::size_t written_at = 40;
constexpr std::size_t count_at = 48;

std::time_t settled_stamp() {
  return std::time(nullptr) - 60;
}

void set_directory_mtime(const std::string& directory, std::time_t seconds, long nanoseconds = 0) {
  const timespec times[2] = {{0, UTIME_OMIT}, {seconds, nanoseconds}};
  ASSERT_EQ(utimensat(AT_FDCWD, directory.c_str(), times, 0), 0) << std::strerror(errno);
}

std::string kept_names(const std::string& directory) {
  char bytes[4096];
  const ssize_t got = getxattr(directory.c_str(), kept_attribute, bytes, sizeof bytes);
  return got < 0 ? std::string() : std::string(bytes, static_cast<std::size_t>(got));
}

void keep_names(const std::string& directory, const std::string& bytes) {
  ASSERT_EQ(setxattr(directory.c_str(), kept_attribute, bytes.data(), bytes.size(), 0), 0)
      << std::strerror(errno);
}

template <typename T>
void put(std::string& bytes, T value) {
  bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// Names as a run would keep them for `directory` with its mtime at `stamp`,
// written now: regular files, all of them.
std::string names_for(const std::string& directory, std::time_t stamp,
                      const std::vector<std::string>& names) {
  struct stat status;
  if (stat(directory.c_str(), &status) != 0) {
    return "";
  }
  std::string bytes("zplist1", 8);
  put<std::uint64_t>(bytes, status.st_dev);
  put<std::uint64_t>(bytes, status.st_ino);
  put<std::int64_t>(bytes, stamp);
  put<std::int64_t>(bytes, 0);
  put<std::int64_t>(bytes, std::time(nullptr));
  put<std::uint32_t>(bytes, static_cast<std::uint32_t>(names.size()));
  put<std::uint32_t>(bytes, 0);
  for (const std::string& name : names) {
    bytes += static_cast<char>(DT_REG);
    bytes += name;
    bytes += '\0';
  }
  return bytes;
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

// A game directory among 2,000 other files, after the night that made its
// lock and bulletins, whose names last changed a minute ago; empty when this
// file system keeps no extended attributes of users or reports a directory's
// size otherwise.
std::string crowded_game(const scratch_directory& game, std::time_t stamp) {
  write_file(game.file("zarko.cfg"), zp_test::configuration("ANSI", "zp.ans", "zp.txt"));
  write_file(game.file("player.dat"), player_bytes("May Player", 5, 120));
  // The all-time high, shown on every bulletin, is nobody of the month's.
  write_file(game.file("zp_bull.dat"), zp_test::alltime_bytes("Old Champion", 999));
  for (int i = 0; i < 2000; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "message%04d.txt", i);
    const int fd = open(game.file(name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0 || close(fd) != 0) {
      return "";
    }
  }
  struct stat directory;
  if (setxattr(game.path().c_str(), "user.zp_bull.probe", "", 0, 0) != 0 ||
      removexattr(game.path().c_str(), "user.zp_bull.probe") != 0 ||
      stat(game.path().c_str(), &directory) != 0 || directory.st_size <= 32768) {
    return "";
  }
  if (night(game).status != 0) {
    return "";
  }
  set_directory_mtime(game.path(), stamp);
  return game.path();
}

bool bulletin_shows(const scratch_directory& game, const std::string& name) {
  return read_file(game.file("zp.txt")).find(name) != std::string::npos;
}

// The night after `bytes` were kept on the directory whose names last
// changed at `stamp`; whether its bulletin shows `name`.
bool night_with_kept(const scratch_directory& game, std::time_t stamp, const std::string& bytes,
                     const std::string& name) {
  keep_names(game.path(), bytes);
  set_directory_mtime(game.path(), stamp);
  EXPECT_EQ(night(game).status, 0);
  return bulletin_shows(game, name);
}

TEST(crowded_directory, kept_names_stand_for_the_listing_until_a_name_or_the_stamp_changes) {
  scratch_directory game;
  const std::time_t stamp = settled_stamp();
  if (crowded_game(game, stamp).empty()) {
    GTEST_SKIP() << "this file system keeps no extended attributes of users";
  }
  ASSERT_EQ(night(game).status, 0);
  ASSERT_TRUE(bulletin_shows(game, "May Player"));
  ASSERT_FALSE(kept_names(game.path()).empty()) << "the first settled night keeps its names";

  if (std::string why; zp_test::strace_can_trace(why)) {
    scratch_directory traces;
    const std::string trace = traces.file("trace.txt");
    ASSERT_EQ(night(game, {zp_test::strace_program, "-f", "-o", trace, "-e",
                           "trace=getdents64,fgetxattr"})
                  .status,
              0);
    const std::string calls = read_file(trace);
    EXPECT_EQ(calls.find("getdents64("), std::string::npos)
        << "a night with the names kept reads none: " << calls;
    // Read once, before the lock, and still believed under it; the lock
    // file's ACL is another attribute.
    const std::string read_kept = std::string("\"") + kept_attribute + "\"";
    EXPECT_NE(calls.find(read_kept), std::string::npos) << calls;
    EXPECT_EQ(calls.find(read_kept), calls.rfind(read_kept)) << calls;
    EXPECT_TRUE(bulletin_shows(game, "May Player"));
  }

  struct change {
    const char* what;
    std::function<void()> make;
    const char* shown;
  };
  // A night reads the spelling it lists; one that believed names no longer
  // there would find no player file.
  const change changes[] = {
      {"player.dat now Player.Dat, the stamp set to its second again, not its nanosecond",
       [&] {
         write_file(game.file("Player.Dat"), player_bytes("Other Player", 5, 300));
         ASSERT_EQ(unlink(game.file("player.dat").c_str()), 0);
         set_directory_mtime(game.path(), stamp, 5);
       },
       "Other Player"},
      {"Player.Dat now PLAYER.DAT, the stamp set back to the one its names were kept at",
       [&] {
         // Past the moment the kept names' own write changed the ctime.
         std::this_thread::sleep_for(std::chrono::milliseconds(3100));
         write_file(game.file("PLAYER.DAT"), player_bytes("Third Player", 5, 400));
         ASSERT_EQ(unlink(game.file("Player.Dat").c_str()), 0);
         set_directory_mtime(game.path(), stamp, 5);
       },
       "Third Player"},
  };
  for (const change& each : changes) {
    SCOPED_TRACE(each.what);
    each.make();
    ASSERT_EQ(night(game).status, 0);
    EXPECT_TRUE(bulletin_shows(game, each.shown)) << read_file(game.file("zp.txt"));
  }
}

TEST(crowded_directory, names_kept_in_a_shape_no_run_wrote_are_not_believed) {
  scratch_directory game;
  const std::time_t stamp = settled_stamp();
  if (crowded_game(game, stamp).empty()) {
    GTEST_SKIP() << "this file system keeps no extended attributes of users";
  }
  // Kept as if there were no player.dat.
  const std::string misled = names_for(game.path(), stamp, {"zp_bull.dat", "zp_bull.lck"});
  const std::size_t last_name = misled.rfind("zp_bull.lck");
  const std::int64_t now = std::time(nullptr);
  struct shape {
    const char* what;
    std::function<void(std::string&)> make;
  };
  const shape shapes[] = {
      {"another magic", [](std::string& b) { b[0] = 'Z'; }},
      {"another directory",
       [](std::string& b) { b[inode_at] = static_cast<char>(b[inode_at] ^ 1); }},
      {"one name more than it holds",
       [](std::string& b) { b[count_at] = static_cast<char>(b[count_at] + 1); }},
      {"its last byte cut", [](std::string& b) { b.pop_back(); }},
      {"a byte after its names", [](std::string& b) { b.push_back('\0'); }},
      {"a name that is no game file's", [&](std::string& b) { b[last_name + 10] = 'X'; }},
      {"a name twice", [&](std::string& b) { b.replace(last_name, 11, "zp_bull.dat"); }},
      {"a type no listing gives", [&](std::string& b) { b[last_name - 1] = 3; }},
      {"written in the future",
       [&](std::string& b) {
         const std::int64_t later = now + 60;
         std::memcpy(&b[written_at], &later, sizeof later);
       }},
      {"written long before the directory last changed",
       [&](std::string& b) {
         const std::int64_t earlier = now - 30;
         std::memcpy(&b[written_at], &earlier, sizeof earlier);
       }},
  };
  // Each shape right after the names as they stand, which are believed: the
  // night then finds no player file and shows nobody.
  for (const shape& each : shapes) {
    SCOPED_TRACE(each.what);
    ASSERT_FALSE(night_with_kept(game, stamp, misled, "May Player"))
        << "the kept names were not read";
    std::string bytes = misled;
    each.make(bytes);
    EXPECT_TRUE(night_with_kept(game, stamp, bytes, "May Player"))
        << read_file(game.file("zp.txt"));
  }
}

TEST(crowded_directory, names_found_wrong_are_forgotten) {
  scratch_directory game;
  const std::time_t stamp = settled_stamp();
  if (crowded_game(game, stamp).empty()) {
    GTEST_SKIP() << "this file system keeps no extended attributes of users";
  }
  ASSERT_EQ(rename(game.file("player.dat").c_str(), game.file("Player.Dat").c_str()), 0);
  keep_names(game.path(),
             names_for(game.path(), stamp, {"player.dat", "zp_bull.dat", "zp_bull.lck"}));
  set_directory_mtime(game.path(), stamp);
  const run_result misled = night(game);
  EXPECT_NE(misled.out.find("Error reading player.dat: No such file or directory"),
            std::string::npos)
      << misled.out;
  EXPECT_TRUE(kept_names(game.path()).empty());
  set_directory_mtime(game.path(), stamp);
  ASSERT_EQ(night(game).status, 0);
  EXPECT_TRUE(bulletin_shows(game, "May Player")) << read_file(game.file("zp.txt"));
}

TEST(crowded_directory, a_dry_run_and_a_small_directory_keep_nothing) {
  scratch_directory crowded;
  if (crowded_game(crowded, settled_stamp()).empty()) {
    GTEST_SKIP() << "this file system keeps no extended attributes of users";
  }
  EXPECT_EQ(night(crowded, {}, "--dry-run").status, 0);
  EXPECT_EQ(night(crowded, {}, "--json").status, 0);
  EXPECT_TRUE(kept_names(crowded.path()).empty());

  scratch_directory small;
  write_file(small.file("zarko.cfg"), zp_test::configuration("ANSI", "zp.ans", "zp.txt"));
  write_file(small.file("player.dat"), player_bytes("May Player", 5, 120));
  write_file(small.file("zp_bull.dat"), zp_test::alltime_bytes("Old Champion", 999));
  ASSERT_EQ(night(small).status, 0);
  const std::time_t stamp = settled_stamp();
  set_directory_mtime(small.path(), stamp);
  ASSERT_EQ(night(small).status, 0);
  EXPECT_TRUE(kept_names(small.path()).empty());
  // Nor are names kept there by anyone else believed: a small directory is listed.
  EXPECT_TRUE(
      night_with_kept(small, stamp, names_for(small.path(), stamp, {"zp_bull.dat"}), "May Player"));
}

}  // namespace
