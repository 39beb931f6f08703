// How a run puts a bulletin on disk, as the BBS's callers and the sysop see
// it: an unchanged bulletin is left alone, a changed one is replaced whole
// (through a link, keeping its permissions) or, where no rename can do it,
// written over in place; a full disk or a file-size limit leaves the old one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <ostream>
#include <string>

#include "tests/process.h"

namespace {

using zp_test::read_file;
using zp_test::run_program;
using zp_test::run_request;
using zp_test::run_result;
using zp_test::scratch_directory;
using zp_test::write_file;

const char* const test_date = "ZP_BULL_TEST_DATE=2024-05-15";
const std::string old_bulletin = "last night's scores\r\n";
const std::string temporary_suffix = ".zp_bull-tmp";

struct stat status_of(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
  return status;
}

bool same_time(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

std::string output_with(const std::string& messages) {
  return "\n\n\n\n" + messages + "\033[00;37m\n";
}

std::string writing_error(const std::string& path, int code) {
  return "Error writing " + path + ": " + std::strerror(code) + "\n";
}

// A game directory of this month's players with an ANSI bulletin at
// `main_path`, where a first run has already saved the all-time record, so
// that a later run of the night writes nothing but what its bulletin needs.
struct game_night {
  scratch_directory game;
  std::string main_path;
  std::string bulletin;  // what a run writes to the main bulletin

  explicit game_night(const std::string& path = "zarko.bbs") : main_path(path) {
    if (path[0] != '/' && path.find('/') != std::string::npos) {
      std::filesystem::create_directories(game.file(path.substr(0, path.rfind('/'))));
    }
    write_file(game.file("player.dat"),
               zp_test::player_bytes("Ann", 5, 120) + zp_test::player_bytes("Bob", 5, 300));
    write_file(game.file("zarko.cfg"), zp_test::configuration("ANSI", main_path, ""));
    const run_result first = run();
    EXPECT_EQ(first.out, output_with("")) << "the first run failed";
    bulletin = read_file(bulletin_path());
  }

  std::string bulletin_path() const {
    return main_path[0] == '/' ? main_path : game.file(main_path);
  }

  run_result run(long long file_size_limit = -1) const {
    run_request request{zp_test::dated_program_path(), {"zarko.cfg"}, game.path(), {test_date}};
    request.file_size_limit = file_size_limit;
    return run_program(request);
  }
};

TEST(unchanged_bulletin, is_not_touched) {
  const game_night night;
  const std::string path = night.bulletin_path();
  // An old time, so that a rewrite within the same tick would still show.
  const timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), old_times, 0), 0);
  const struct stat before = status_of(path);

  const run_result result = night.run();

  EXPECT_EQ(result.out, output_with(""));
  EXPECT_NE(result.err.find("Writing: zarko.bbs"), std::string::npos) << result.err;
  const struct stat after = status_of(path);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_TRUE(same_time(after.st_mtim, before.st_mtim)) << "modification time changed";
  EXPECT_TRUE(same_time(after.st_ctim, before.st_ctim)) << "change time changed";
  EXPECT_EQ(read_file(path), night.bulletin);
}

// A sysop links the bulletin into the BBS's text folder; the run replaces the
// file there and keeps the link, the file's mode and its group.
TEST(changed_bulletin, is_replaced_through_a_link_with_its_permissions) {
  const game_night night("zarko.bbs");
  const std::string text_folder = night.game.file("text");
  const std::string target = text_folder + "/zarko.bbs";
  std::filesystem::create_directory(text_folder);
  std::filesystem::rename(night.bulletin_path(), target);
  std::filesystem::create_symlink("text/zarko.bbs", night.bulletin_path());
  write_file(target, old_bulletin);
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  const bool as_root = geteuid() == 0;
  if (as_root) {
    ASSERT_EQ(chown(target.c_str(), 0, 65534), 0);
  }
  const struct stat before = status_of(target);

  const run_result result = night.run();

  EXPECT_EQ(result.out, output_with(""));
  EXPECT_TRUE(std::filesystem::is_symlink(night.bulletin_path()));
  EXPECT_EQ(std::filesystem::read_symlink(night.bulletin_path()), "text/zarko.bbs");
  EXPECT_EQ(read_file(target), night.bulletin);
  const struct stat after = status_of(target);
  EXPECT_NE(after.st_ino, before.st_ino) << "written in place, not replaced";
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  EXPECT_EQ(after.st_gid, before.st_gid);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_FALSE(zp_test::file_exists(target + temporary_suffix));
  EXPECT_FALSE(zp_test::file_exists(night.bulletin_path() + temporary_suffix));
}

// A link set up before the first night leads to no file yet: the bulletin is
// made where the link points, and the link stays.
TEST(new_bulletin, is_made_where_a_dangling_link_points) {
  scratch_directory game;
  write_file(game.file("player.dat"), zp_test::player_bytes("Ann", 5, 120));
  write_file(game.file("zarko.cfg"), zp_test::configuration("ANSI", "zarko.bbs", ""));
  std::filesystem::create_directory(game.file("text"));
  std::filesystem::create_symlink("text/scores.ans", game.file("zarko.bbs"));

  const run_result result =
      run_program({zp_test::dated_program_path(), {"zarko.cfg"}, game.path(), {test_date}});

  EXPECT_EQ(result.out, output_with(""));
  EXPECT_TRUE(std::filesystem::is_symlink(game.file("zarko.bbs")));
  EXPECT_TRUE(std::filesystem::is_regular_file(
      std::filesystem::symlink_status(game.file("text/scores.ans"))));
  EXPECT_EQ(read_file(game.file("text/scores.ans")).substr(0, 18), std::string(18, ' '));
}

// A rename would part the two names; both must show the new bulletin.
TEST(changed_bulletin, with_another_hard_link_is_written_in_place) {
  const game_night night;
  const std::string path = night.bulletin_path();
  const std::string second_name = night.game.file("copy.bbs");
  write_file(path, old_bulletin + old_bulletin + old_bulletin + old_bulletin);
  ASSERT_EQ(link(path.c_str(), second_name.c_str()), 0);
  const struct stat before = status_of(path);

  const run_result result = night.run();

  EXPECT_EQ(result.out, output_with(""));
  EXPECT_EQ(status_of(path).st_ino, before.st_ino);
  EXPECT_EQ(status_of(path).st_nlink, 2u);
  EXPECT_EQ(read_file(path), night.bulletin);
  EXPECT_EQ(read_file(second_name), night.bulletin);
}

// Yesterday's bulletin longer than tonight's, or as long with other bytes:
// nothing of it may be left, whether it is replaced or written in place.
struct changed_case {
  const char* name;
  bool hard_linked;
  std::string (*yesterday)(const std::string& tonight);
};

const changed_case changed_cases[] = {
    {"longer_replaced", false, [](const std::string& b) { return b + std::string(300, 'x'); }},
    {"longer_in_place", true, [](const std::string& b) { return b + std::string(300, 'x'); }},
    {"same_length_replaced", false,
     [](const std::string& b) { return b.substr(0, b.size() - 3) + "9\r\n"; }},
    {"same_length_in_place", true,
     [](const std::string& b) { return b.substr(0, b.size() - 3) + "9\r\n"; }},
};

void PrintTo(const changed_case& c, std::ostream* out) {
  *out << c.name;
}

class changed_bulletin_bytes : public testing::TestWithParam<changed_case> {};

TEST_P(changed_bulletin_bytes, are_all_rewritten) {
  const changed_case& c = GetParam();
  const game_night night;
  const std::string path = night.bulletin_path();
  const std::string yesterday = c.yesterday(night.bulletin);
  ASSERT_NE(yesterday, night.bulletin);
  write_file(path, yesterday);
  const std::string second_name = night.game.file("copy.bbs");
  if (c.hard_linked) {
    ASSERT_EQ(link(path.c_str(), second_name.c_str()), 0);
  }

  EXPECT_EQ(night.run().out, output_with(""));
  EXPECT_EQ(read_file(path), night.bulletin);
  if (c.hard_linked) {
    EXPECT_EQ(read_file(second_name), night.bulletin);
  }
}

INSTANTIATE_TEST_SUITE_P(bulletins, changed_bulletin_bytes, testing::ValuesIn(changed_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A bulletin written in place whose space cannot be reserved, as on a full
// disk: the old bulletin stays byte for byte under both its names.
TEST(full_disk, before_an_in_place_write_leaves_the_old_bulletin) {
  std::string why;
  if (!zp_test::strace_can_trace(why)) {
    GTEST_SKIP() << why;
  }
  const game_night night;
  const std::string path = night.bulletin_path();
  const std::string second_name = night.game.file("copy.bbs");
  write_file(path, old_bulletin);
  ASSERT_EQ(link(path.c_str(), second_name.c_str()), 0);

  run_request request{
      zp_test::strace_program,
      {"-qq", "-o", "/dev/null", "-e", "trace=fallocate", "-e", "inject=fallocate:error=ENOSPC",
       "--", zp_test::dated_program_path(), "zarko.cfg"},
      night.game.path(),
      {test_date, "ASAN_OPTIONS=detect_leaks=0"}};
  const run_result result = run_program(request);

  EXPECT_EQ(result.out, output_with(writing_error(night.main_path, ENOSPC)));
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(read_file(path), old_bulletin);
  EXPECT_EQ(read_file(second_name), old_bulletin);
}

TEST(new_bulletin, gets_the_mode_a_new_file_gets) {
  scratch_directory game;
  write_file(game.file("player.dat"), zp_test::player_bytes("Ann", 5, 120));
  write_file(game.file("zarko.cfg"), zp_test::configuration("ANSI", "zarko.bbs", "zarko.txt"));
  const run_result result = run_program(
      {"/bin/sh",
       {"-c", "umask 027 && exec \"$@\" zarko.cfg", "sh", zp_test::dated_program_path()},
       game.path(),
       {test_date}});
  EXPECT_EQ(result.out, output_with(""));
  EXPECT_EQ(status_of(game.file("zarko.bbs")).st_mode & 07777, 0640u);
  EXPECT_EQ(status_of(game.file("zarko.txt")).st_mode & 07777, 0640u);
}

// The limit stops the first write of the new bytes at each boundary of the
// one write the bulletin takes: nothing, one byte, all but the last byte.
struct limit_case {
  const char* name;
  bool hard_linked;  // written in place rather than replaced
  long long limit;   // bytes, or with from_length bytes added to the bulletin's length
  bool from_length;
};

const limit_case limit_cases[] = {
    {"replaced_nothing_fits", false, 0, false},      {"replaced_one_byte_fits", false, 1, false},
    {"replaced_last_byte_missing", false, -1, true}, {"replaced_exactly_fits", false, 0, true},
    {"in_place_nothing_fits", true, 0, false},       {"in_place_one_byte_fits", true, 1, false},
    {"in_place_last_byte_missing", true, -1, true},  {"in_place_exactly_fits", true, 0, true},
};

void PrintTo(const limit_case& c, std::ostream* out) {
  *out << c.name;
}

class file_size_limit : public testing::TestWithParam<limit_case> {};

TEST_P(file_size_limit, leaves_the_old_bulletin_or_the_whole_new_one) {
  const limit_case& c = GetParam();
  const game_night night;
  const std::string path = night.bulletin_path();
  write_file(path, old_bulletin);
  if (c.hard_linked) {
    ASSERT_EQ(link(path.c_str(), night.game.file("copy.bbs").c_str()), 0);
  }
  const long long length = static_cast<long long>(night.bulletin.size());
  const long long limit = c.from_length ? length + c.limit : c.limit;

  const run_result result = night.run(limit);

  const bool fits = limit >= length;
  EXPECT_EQ(result.out, output_with(fits ? "" : writing_error("zarko.bbs", EFBIG)));
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(read_file(path), fits ? night.bulletin : old_bulletin);
  EXPECT_FALSE(zp_test::file_exists(path + temporary_suffix));
}

INSTANTIATE_TEST_SUITE_P(bulletins, file_size_limit, testing::ValuesIn(limit_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A small file system of its own, filled to the last block.
class full_file_system {
 public:
  full_file_system() {
    mounted_ = mount("tmpfs", folder_.path().c_str(), "tmpfs", 0, "size=64k") == 0;
  }
  ~full_file_system() {
    if (mounted_) {
      (void)umount2(folder_.path().c_str(), MNT_DETACH);
    }
  }
  full_file_system(const full_file_system&) = delete;
  full_file_system& operator=(const full_file_system&) = delete;

  bool mounted() const {
    return mounted_;
  }
  std::string file(const std::string& name) const {
    return folder_.file(name);
  }
  void fill() const {
    const std::string block(1024, 'x');
    std::FILE* filler = std::fopen(file("filler").c_str(), "wb");
    ASSERT_NE(filler, nullptr);
    while (std::fwrite(block.data(), 1, block.size(), filler) == block.size() &&
           std::fflush(filler) == 0) {
    }
    (void)std::fclose(filler);
  }

 private:
  scratch_directory folder_;
  bool mounted_ = false;
};

TEST(full_disk, leaves_the_old_bulletin) {
  const full_file_system disk;
  if (!disk.mounted()) {
    GTEST_SKIP() << "cannot mount a small file system here: " << std::strerror(errno);
  }
  const game_night night(disk.file("zarko.bbs"));
  write_file(night.bulletin_path(), old_bulletin);
  disk.fill();

  const run_result result = night.run();

  EXPECT_EQ(result.out, output_with(writing_error(night.main_path, ENOSPC)));
  EXPECT_EQ(read_file(night.bulletin_path()), old_bulletin);
  EXPECT_FALSE(zp_test::file_exists(night.bulletin_path() + temporary_suffix));
}

// What an earlier run left is removed only when it is plainly this user's
// own temporary; anything else at the name stays, and so does the bulletin.
TEST(leftover_temporary, is_removed_only_when_it_is_a_file_of_this_user) {
  const game_night night;
  const std::string path = night.bulletin_path();
  const std::string temporary = path + temporary_suffix;
  write_file(path, old_bulletin);
  write_file(temporary, "half a bulletin");

  EXPECT_EQ(night.run().out, output_with(""));
  EXPECT_EQ(read_file(path), night.bulletin);
  EXPECT_FALSE(zp_test::file_exists(temporary));

  write_file(path, old_bulletin);
  write_file(night.game.file("precious"), "not a bulletin");
  std::filesystem::create_symlink("precious", temporary);
  EXPECT_EQ(night.run().out,
            output_with("Error opening bulletins to write: zarko.bbs: not this user's file to "
                        "remove: zarko.bbs.zp_bull-tmp\n"));
  EXPECT_EQ(read_file(path), old_bulletin);
  EXPECT_TRUE(std::filesystem::is_symlink(temporary));
  EXPECT_EQ(read_file(night.game.file("precious")), "not a bulletin");
}

// Run as the game's user, where a rename cannot replace the bulletin: the
// folder is not the run's to write, or a sticky folder keeps another user's
// file from being replaced. The bulletin is written in place and keeps its
// inode and owner.
struct folder_case {
  const char* name;
  mode_t folder_mode;  // the folder is root's
  uid_t bulletin_owner;
  mode_t bulletin_mode;
};

const folder_case folder_cases[] = {
    {"folder_not_writable", 0755, 65534, 0644},
    {"sticky_folder_and_another_users_file", 01777, 0, 0666},
};

void PrintTo(const folder_case& c, std::ostream* out) {
  *out << c.name;
}

class folder_without_rename : public testing::TestWithParam<folder_case> {};

TEST_P(folder_without_rename, bulletin_is_written_in_place) {
  const folder_case& c = GetParam();
  const char* const setpriv = "/usr/bin/setpriv";
  if (geteuid() != 0 || access(setpriv, X_OK) != 0) {
    GTEST_SKIP() << "needs root and setpriv to run as a user who cannot replace the bulletin";
  }
  scratch_directory bin;
  const std::string program = bin.file("zp_bull_dated");
  std::filesystem::copy_file(zp_test::dated_program_path(), program);
  ASSERT_EQ(chmod(bin.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(program.c_str(), 0755), 0);
  const game_night night("text/zarko.bbs");
  const std::string path = night.bulletin_path();
  write_file(path, old_bulletin);
  for (const std::string& game_file :
       {night.game.path(), night.game.file("player.dat"), night.game.file("zp_bull.dat"),
        night.game.file("zarko.cfg"), night.game.file("zp_bull.lck")}) {
    ASSERT_EQ(chown(game_file.c_str(), 65534, 65534), 0) << game_file;
  }
  ASSERT_EQ(chown(path.c_str(), c.bulletin_owner, c.bulletin_owner), 0);
  ASSERT_EQ(chmod(path.c_str(), c.bulletin_mode), 0);
  ASSERT_EQ(chmod(night.game.file("text").c_str(), c.folder_mode), 0);
  const struct stat before = status_of(path);

  run_request request{
      setpriv,
      {"--reuid=65534", "--regid=65534", "--clear-groups", "--", program, "zarko.cfg"},
      night.game.path(),
      {test_date}};
  const run_result result = run_program(request);

  EXPECT_EQ(result.out, output_with(""));
  EXPECT_EQ(read_file(path), night.bulletin);
  EXPECT_EQ(status_of(path).st_ino, before.st_ino);
  EXPECT_EQ(status_of(path).st_uid, c.bulletin_owner);
  EXPECT_FALSE(zp_test::file_exists(path + temporary_suffix));
}

INSTANTIATE_TEST_SUITE_P(bulletins, folder_without_rename, testing::ValuesIn(folder_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A folder the run may enter and write but not list cannot be synced: a new
// bulletin is made there all the same, and a changed one written in place.
TEST(bulletin_folder, that_cannot_be_listed_still_takes_the_bulletin) {
  if (!zp_test::can_run_as_other_accounts()) {
    GTEST_SKIP() << "needs root and setpriv to run as a user who cannot list the folder";
  }
  scratch_directory bin;
  scratch_directory game;
  std::filesystem::create_directory(game.file("text"));
  write_file(game.file("player.dat"), zp_test::player_bytes("Ann", 5, 120));
  write_file(game.file("zarko.cfg"), zp_test::configuration("ANSI", "text/zarko.bbs", ""));
  for (const std::string& game_file :
       {game.path(), game.file("player.dat"), game.file("zarko.cfg"), game.file("text")}) {
    ASSERT_EQ(chown(game_file.c_str(), 65534, 65534), 0) << game_file;
  }
  ASSERT_EQ(chmod(game.file("text").c_str(), 0333), 0);
  run_request request = zp_test::as_account(bin, 65534, 65534, {"zarko.cfg"});
  request.directory = game.path();
  request.environment = {test_date};

  EXPECT_EQ(run_program(request).out, output_with(""));
  const std::string bulletin = read_file(game.file("text/zarko.bbs"));
  EXPECT_NE(bulletin.find("Ann"), std::string::npos);

  write_file(game.file("text/zarko.bbs"), old_bulletin + bulletin);
  const struct stat before = status_of(game.file("text/zarko.bbs"));
  EXPECT_EQ(run_program(request).out, output_with(""));
  EXPECT_EQ(read_file(game.file("text/zarko.bbs")), bulletin);
  EXPECT_EQ(status_of(game.file("text/zarko.bbs")).st_ino, before.st_ino);
}

// With no bulletin there yet, a folder the run may not write has no way in:
// the run says so, and the scores are still saved.
TEST(new_bulletin, in_a_folder_the_run_may_not_write_is_refused) {
  if (!zp_test::can_run_as_other_accounts()) {
    GTEST_SKIP() << "needs root and setpriv to run as a user who cannot write the folder";
  }
  scratch_directory bin;
  scratch_directory game;
  std::filesystem::create_directory(game.file("text"));
  write_file(game.file("player.dat"), zp_test::player_bytes("Ann", 5, 120));
  write_file(game.file("zarko.cfg"), zp_test::configuration("ANSI", "text/zarko.bbs", ""));
  for (const std::string& game_file :
       {game.path(), game.file("player.dat"), game.file("zarko.cfg")}) {
    ASSERT_EQ(chown(game_file.c_str(), 65534, 65534), 0) << game_file;
  }
  ASSERT_EQ(chmod(game.file("text").c_str(), 0755), 0);

  run_request request = zp_test::as_account(bin, 65534, 65534, {"zarko.cfg"});
  request.directory = game.path();
  request.environment = {test_date};
  const run_result result = run_program(request);

  EXPECT_EQ(result.out,
            output_with("Error opening bulletins to write: text/zarko.bbs: Permission denied\n"));
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(zp_test::file_exists(game.file("zp_bull.dat")));
  EXPECT_FALSE(zp_test::file_exists(game.file("text/zarko.bbs")));
}

}  // namespace
