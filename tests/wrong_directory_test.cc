// A run started from the wrong directory, with the game's configuration and
// the BBS's absolute bulletin paths, is refused before it changes anything:
// it would show the callers an empty month.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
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
using zp_test::run_result;
using zp_test::scratch_directory;
using zp_test::write_file;

constexpr uid_t game_account = 65534;

// A BBS's tree: the game's directory, the bulletins' folder, a home.
struct bbs_tree {
  scratch_directory root;
  std::string game = root.file("doors");
  std::string text = root.file("text");
  std::string home = root.file("home");

  explicit bbs_tree(bool game_files) {
    for (const std::string& folder : {game, text, home}) {
      std::filesystem::create_directory(folder);
    }
    write_file(game + "/zarko.cfg", configuration("ANSI", text + "/zarko.ans", ""));
    if (game_files) {
      write_file(game + "/PLAYER.DAT", player_bytes("ann", 5, 120));
    }
    hand_over();
  }

  // As root, the tree is the game's account's, as on a BBS, and the run
  // takes that account's identity.
  void hand_over() const {
    if (geteuid() != 0) {
      return;
    }
    std::vector<std::string> paths = {root.path()};
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root.path())) {
      paths.push_back(entry.path().string());
    }
    for (const std::string& path : paths) {
      if (lchown(path.c_str(), game_account, game_account) != 0) {
        throw std::runtime_error("lchown " + path);
      }
    }
  }

  std::vector<std::string> names_in(const std::string& folder) const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }
};

struct view_case {
  const char* name;
  std::vector<std::string> options;
};

void PrintTo(const view_case& c, std::ostream* out) {
  *out << c.name;
}

class from_the_wrong_directory : public testing::TestWithParam<view_case> {};

TEST_P(from_the_wrong_directory, is_refused_and_nothing_is_made) {
  for (const bool stray_score_file : {false, true}) {
    SCOPED_TRACE(stray_score_file ? "beside a stray zp_bull.dat" : "in an empty home");
    bbs_tree bbs(true);
    if (stray_score_file) {
      write_file(bbs.home + "/zp_bull.dat", std::string(32, '\0'));
      bbs.hand_over();
    }
    const std::vector<std::string> before = bbs.names_in(bbs.home);
    std::vector<std::string> arguments = GetParam().options;
    arguments.push_back(bbs.game + "/zarko.cfg");
    const run_result result = zp_test::run_dated(bbs.home, arguments, "2024-05-20");
    const std::string home = std::filesystem::canonical(bbs.home).string();
    const std::string game = std::filesystem::canonical(bbs.game).string();
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.out.find("Error: no game files in " + home + ", but " + game +
                              " (the configuration's folder) has them; run zp_bull there (cd " +
                              game + ")\n"),
              std::string::npos)
        << result.out;
    EXPECT_EQ(bbs.names_in(bbs.home), before);
    EXPECT_TRUE(bbs.names_in(bbs.text).empty());
    EXPECT_EQ(read_file(bbs.game + "/PLAYER.DAT"), player_bytes("ann", 5, 120));
  }
}

const view_case view_cases[] = {
    {"night", {}},
    {"dry_run", {"--dry-run"}},
    {"json", {"--json"}},
};

INSTANTIATE_TEST_SUITE_P(views, from_the_wrong_directory, testing::ValuesIn(view_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Before the game has written anything there is no game directory to point
// to, and a configuration kept apart from any game's files says nothing of
// where the run stands: both run as they always did.
TEST(wrong_directory, is_no_concern_without_game_files_in_the_configurations_folder) {
  bbs_tree first_night(false);
  const run_result first =
      zp_test::run_dated(first_night.home, {first_night.game + "/zarko.cfg"}, "2024-05-20");
  EXPECT_EQ(first.status, 0) << first.out;
  EXPECT_TRUE(file_exists(first_night.text + "/zarko.ans"));

  bbs_tree kept_apart(true);
  const std::string etc = kept_apart.root.file("etc");
  std::filesystem::create_directory(etc);
  std::filesystem::rename(kept_apart.game + "/zarko.cfg", etc + "/zarko.cfg");
  kept_apart.hand_over();
  const run_result apart = zp_test::run_dated(kept_apart.game, {etc + "/zarko.cfg"}, "2024-05-20");
  EXPECT_EQ(apart.status, 0) << apart.out;
  EXPECT_NE(read_file(kept_apart.text + "/zarko.ans").find("ann"), std::string::npos);
}

// A run from another game's directory is no mistake; a configuration's
// folder that holds only the archive is still a game's directory.
TEST(wrong_directory, is_told_by_either_game_file_and_only_where_none_is_here) {
  bbs_tree other_game(true);
  write_file(other_game.home + "/player.dat", player_bytes("bob", 5, 7));
  other_game.hand_over();
  const run_result beside =
      zp_test::run_dated(other_game.home, {other_game.game + "/zarko.cfg"}, "2024-05-20");
  EXPECT_EQ(beside.status, 0) << beside.out;

  bbs_tree archive_only(false);
  write_file(archive_only.game + "/player.old", player_bytes("ann", 4, 120));
  archive_only.hand_over();
  const run_result away =
      zp_test::run_dated(archive_only.home, {archive_only.game + "/zarko.cfg"}, "2024-05-20");
  EXPECT_EQ(away.status, 1);
  EXPECT_TRUE(away.out.find("Error: no game files in ") != std::string::npos) << away.out;
  EXPECT_TRUE(archive_only.names_in(archive_only.home).empty());
}

}  // namespace
