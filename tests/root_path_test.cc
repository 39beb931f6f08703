// A run that stays root reads a configuration only through folders root
// alone may write: a group's or everyone's write anywhere on the way lets
// them choose what root reads, so each is refused before anything is read.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "tests/process.h"

namespace {

using zp_test::run_request;
using zp_test::run_result;
using zp_test::scratch_directory;
using zp_test::write_file;

const std::string banner_output = "\n\n\n\n";

// Reports a failed system call through errno, so the call has to be made in the argument itself,
// with nothing run in between that could change errno. The exception ends the test as failed,
// since a tree that was only half set up would prove nothing.
void check(bool done, const std::string& what) {
  if (!done) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
  }
}

// Counts upward from the given number until the group database has no entry for it: if 6161 is
// taken and 6162 is not, the result is 6162. The expected message can then name the group by its
// bare number.
unsigned unlisted_group(unsigned from) {
  while (getgrgid(from) != nullptr) {
    ++from;
  }
  return from;
}

TEST(root_path, a_folder_others_may_write_anywhere_on_it_is_refused) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root, whose run it is";
  }
  const unsigned group = unlisted_group(6161);
  struct place_case {
    const char* folder;  // in the test's tree, as the path walks it from the game
    mode_t mode;
    std::string who;
  };
  const std::string by_group = "the group " + std::to_string(group);
  // The tree's own root, written as an empty name, is on the way too, because the configuration is
  // reached through "..". Mode 0757 gives write to others but not to the group. With 01777 both
  // may write, and the refusal must say anyone, sticky bit or not.
  const place_case cases[] = {
      {"nodes/1", 0775, by_group},  {"nodes/1", 0757, "anyone"}, {"nodes", 0775, by_group},
      {"nodes", 0757, "anyone"},    {"", 0775, by_group},        {"", 0757, "anyone"},
      {"nodes/1", 01777, "anyone"},
  };
  for (const place_case& c : cases) {
    SCOPED_TRACE(std::string(c.folder) + " " + std::to_string(c.mode));
    const scratch_directory tree;
    const std::string game = tree.file("game");
    const std::string folder = tree.file("nodes/1");
    std::filesystem::create_directories(game);
    std::filesystem::create_directories(folder);
    // Explicit modes take the umask out of play, so the one folder loosened below is the sole
    // reason for a refusal.
    for (const std::string& path : {tree.path(), game, tree.file("nodes"), folder}) {
      check(chmod(path.c_str(), 0755) == 0, "chmod " + path);
    }
    write_file(game + "/player.dat", zp_test::player_bytes("ann", 5, 120));
    write_file(folder + "/zarko.cfg",
               zp_test::configuration("ANSI", "../nodes/1/zp_bull.ans", "../nodes/1/zp_bull.txt"));
    const std::string loose = tree.file(c.folder);
    // The owner stays root, so it is the mode and group that are put to the test here.
    check(chown(loose.c_str(), 0, group) == 0 && chmod(loose.c_str(), c.mode) == 0,
          "chown, chmod " + loose);
    const auto before = zp_test::regular_files_under(tree.path());

    // The empty string stands for a run with no option. The three runs share one tree, which works
    // because each must leave its files as they were.
    for (const char* view : {"", "--dry-run", "--json"}) {
      SCOPED_TRACE(view);
      run_request request{zp_test::dated_program_path(),
                          {"../nodes/1/zarko.cfg"},
                          game,
                          {"ZP_BULL_TEST_DATE=2024-05-15"}};
      if (view[0] != '\0') {
        request.arguments.push_back(view);
      }
      const run_result result = zp_test::run_program(request);

      // The game's directory is resolved, but the steps after it stay as typed: "nodes/1" is
      // expected as the game's path followed by /../nodes/1, and the empty name as the same path
      // ending in "/..".
      const std::string place = std::filesystem::canonical(game).string() + "/.." +
                                (c.folder[0] == '\0' ? "" : "/" + std::string(c.folder));
      const std::string refusal = "Error: " + place +
                                  ", on the configuration's path, can be "
                                  "written by " +
                                  c.who +
                                  "; let only root write it, or run zp_bull as the game's user\n";
      EXPECT_NE(result.out.find(refusal), std::string::npos) << result.out;
      EXPECT_EQ(result.out.find("Directory: "), std::string::npos) << "read nothing";
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(zp_test::regular_files_under(tree.path()), before);
      EXPECT_FALSE(zp_test::file_exists(game + "/zp_bull.lck"));
    }
  }
}

}  // namespace
