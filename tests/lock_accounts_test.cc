// The lock file serves every account of the game directory's group, whoever
// made it and under whatever umask, and keeps out every account outside it;
// a directory no run can write is locked instead.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/process.h"

namespace {

using zp_test::player_bytes;
using zp_test::read_file;
using zp_test::run_request;
using zp_test::run_result;
using zp_test::scratch_directory;
using zp_test::write_file;

const char* const test_date = "ZP_BULL_TEST_DATE=2024-05-15";
const std::string banner_output = "\n\n\n\n";
const std::string colour_reset = "\033[00;37m\n";

// Ids neither the password nor the group database names.
unsigned unlisted_id(unsigned from) {
  while (getpwuid(from) != nullptr || getgrgid(from) != nullptr) {
    ++from;
  }
  return from;
}
const unsigned game_group = unlisted_id(5151);
const unsigned maker = unlisted_id(game_group + 1);  // of the game's group
const unsigned member = unlisted_id(maker + 1);      // of the game's group
const unsigned outsider = unlisted_id(member + 1);   // of no group of the game's

void check(bool done, const std::string& what) {
  if (!done) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
  }
}

struct stat status_of(const std::string& path) {
  struct stat status;
  check(lstat(path.c_str(), &status) == 0, "lstat " + path);
  return status;
}

// A game directory of `maker` and the game's group, which the group may
// write and others only read, its files the group's too; a daily night.
void make_shared_game(const scratch_directory& tree, const std::string& game) {
  check(chmod(tree.path().c_str(), 0755) == 0, "chmod " + tree.path());
  std::filesystem::create_directory(game);
  write_file(game + "/zarko.cfg", zp_test::configuration("ANSI", "zp_bull.ans", ""));
  write_file(game + "/player.dat", player_bytes("ann", 5, 120));
  write_file(game + "/zp_bull.dat", zp_test::alltime_bytes("Old Timer", 900));
  for (const char* name : {"", "/zarko.cfg", "/player.dat", "/zp_bull.dat"}) {
    const std::string path = game + name;
    check(lchown(path.c_str(), maker, game_group) == 0, "lchown " + path);
    check(chmod(path.c_str(), name[0] == '\0' ? 0775 : 0664) == 0, "chmod " + path);
  }
}

// A night of `account`, whose own group is its id, with the game's group
// as its only other one when `in_the_group`, under umask 077.
run_result night_of(const scratch_directory& bin, unsigned account, bool in_the_group,
                    const std::string& game) {
  run_request request = zp_test::as_account(
      bin, account, account,
      in_the_group ? std::vector<unsigned>{game_group} : std::vector<unsigned>{}, {"zarko.cfg"});
  request.directory = game;
  request.environment = {test_date, "ZP_BULL_TEST_WAIT_SECONDS=1"};
  const mode_t old_mask = umask(077);
  const run_result result = zp_test::run_program(request);
  umask(old_mask);
  return result;
}

TEST(lock_accounts, one_made_under_umask_077_serves_the_group_and_no_one_else) {
  if (!zp_test::can_run_as_other_accounts()) {
    GTEST_SKIP() << "needs root and setpriv to make other accounts";
  }
  const scratch_directory tree;
  const scratch_directory bin;
  const std::string game = tree.file("game");
  make_shared_game(tree, game);
  const std::string lock = game + "/zp_bull.lck";

  const run_result made = night_of(bin, maker, true, game);
  EXPECT_EQ(made.out, banner_output + colour_reset);
  EXPECT_EQ(made.status, 0);
  const struct stat created = status_of(lock);
  EXPECT_EQ(created.st_uid, maker);
  EXPECT_EQ(created.st_gid, game_group) << "the directory's group, not the maker's";
  EXPECT_EQ(created.st_mode & 07777, 0660u) << "not the umask's mode";

  // Another account of the group: the same lock, unchanged. The bulletin,
  // which the umask kept to its maker, is opened to the group as a sysop
  // would; nothing has changed, so nothing is written.
  check(chmod((game + "/zp_bull.ans").c_str(), 0664) == 0, "chmod zp_bull.ans");
  const run_result used = night_of(bin, member, true, game);
  EXPECT_EQ(used.out, banner_output + colour_reset);
  EXPECT_EQ(used.status, 0);
  const struct stat after_member = status_of(lock);
  EXPECT_EQ(after_member.st_ino, created.st_ino);
  EXPECT_EQ(after_member.st_gid, game_group);
  EXPECT_EQ(after_member.st_mode & 07777, 0660u);

  // An account outside it stops before anything is read or written.
  const auto before = zp_test::regular_files_under(game);
  const run_result refused = night_of(bin, outsider, false, game);
  EXPECT_EQ(refused.out, banner_output + "zp_bull.lck belongs to " + std::to_string(maker) +
                             "; run zp_bull as " + std::to_string(maker) +
                             " or as one of its group\n" + colour_reset);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(zp_test::regular_files_under(game), before);

  // Opened to all by a chmod: its owner's next night closes it again, and
  // its group stays the directory's.
  check(chmod(lock.c_str(), 0666) == 0, "chmod " + lock);
  const run_result closed = night_of(bin, maker, true, game);
  EXPECT_EQ(closed.status, 0) << closed.out;
  const struct stat after_chmod = status_of(lock);
  EXPECT_EQ(after_chmod.st_ino, created.st_ino);
  EXPECT_EQ(after_chmod.st_gid, game_group);
  EXPECT_EQ(after_chmod.st_mode & 07777, 0660u);
}

// Whether this process may make a private mount namespace; if not, why.
bool can_mount_privately(std::string& why) {
  if (geteuid() != 0) {
    why = "needs root to mount";
    return false;
  }
  run_request trial;
  trial.program = "/usr/bin/unshare";
  trial.arguments = {"-m", "--propagation", "private", "/bin/true"};
  if (access(trial.program.c_str(), X_OK) != 0 || zp_test::run_program(trial).status != 0) {
    why = "unshare -m cannot make a mount namespace here";
    return false;
  }
  return true;
}

// A game directory mounted read-only, bulletins written elsewhere: no lock
// file can be made there, so the run locks the directory, and the night and
// both looks go through.
TEST(lock_accounts, a_read_only_game_directory_is_locked_instead) {
  std::string why;
  if (!can_mount_privately(why)) {
    GTEST_SKIP() << why;
  }
  const scratch_directory tree;
  const std::string game = tree.file("game");
  const std::string text = tree.file("text");
  std::filesystem::create_directory(game);
  std::filesystem::create_directory(text);
  write_file(game + "/zarko.cfg",
             zp_test::configuration("ANSI", text + "/zp_bull.ans", text + "/zp_bull.txt"));
  write_file(game + "/player.dat", player_bytes("ann", 5, 120));
  write_file(game + "/zp_bull.dat", zp_test::alltime_bytes("Old Timer", 900));
  check(chmod(tree.path().c_str(), 0755) == 0 && chmod(game.c_str(), 0755) == 0, "chmod");
  const auto before = zp_test::regular_files_under(game);

  for (const char* view : {"", "--dry-run", "--json"}) {
    SCOPED_TRACE(view[0] == '\0' ? "the night" : view);
    run_request request;
    request.program = "/usr/bin/unshare";
    request.arguments = {"-m",
                         "--propagation",
                         "private",
                         "/bin/sh",
                         "-c",
                         "mount -o bind,ro \"$1\" \"$1\" && cd \"$1\" && shift && exec \"$@\"",
                         "sh",
                         game,
                         zp_test::dated_program_path(),
                         "zarko.cfg"};
    if (view[0] != '\0') {
      request.arguments.push_back(view);
    }
    request.environment = {test_date};
    const run_result result = zp_test::run_program(request);
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_EQ(result.out.find("Error"), std::string::npos) << result.out;
  }
  EXPECT_EQ(zp_test::regular_files_under(game), before);
  EXPECT_FALSE(zp_test::file_exists(game + "/zp_bull.lck"));
  EXPECT_NE(read_file(text + "/zp_bull.ans").find("ann"), std::string::npos);
  EXPECT_NE(read_file(text + "/zp_bull.txt").find("ann"), std::string::npos);
}

}  // namespace
