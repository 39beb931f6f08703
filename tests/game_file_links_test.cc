// A game file that is a symbolic link to a bulletin or to another game file:
// no night writes a bulletin's bytes into a game file, and a link at
// player.old.prev never takes the archive's name.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <tuple>

#include "tests/process.h"

namespace {

using zp_test::alltime_bytes;
using zp_test::configuration;
using zp_test::player_bytes;
using zp_test::read_file;
using zp_test::run_request;
using zp_test::run_result;
using zp_test::scratch_directory;
using zp_test::write_file;

const std::string may_players = player_bytes("ann", 5, 120) + player_bytes("cyd", 5, 300);
const std::string april_players = player_bytes("bob", 4, 50) + player_bytes("dee", 4, 70);
const std::string march_players = player_bytes("mar", 3, 10);
const std::string alltime = alltime_bytes("Old Timer", 900);

// Every entry of the directory: a link's target, or a file's bytes.
using listing = std::map<std::string, std::string>;

listing entries_in(const scratch_directory& game) {
  listing entries;
  for (const auto& entry : std::filesystem::directory_iterator(game.path())) {
    const std::string name = entry.path().filename().string();
    if (name == "zp_bull.lck") {
      continue;
    }
    entries[name] = entry.is_symlink()
                        ? "-> " + std::filesystem::read_symlink(entry.path()).string()
                        : read_file(entry.path().string());
  }
  return entries;
}

// Every layout starts with the title's indent; no game file does.
bool is_a_bulletin(const std::string& bytes) {
  return !bytes.empty() && bytes[0] == ' ';
}

struct night {
  const char* name;
  const char* date;
  std::string players;
};

const night nights[] = {
    {"daily", "2024-05-15", may_players},
    {"purge", "2024-06-01", may_players + player_bytes("jun", 6, 5)},
    // A purge of April stopped once player.old held April's players and
    // before player.dat lost them: player.dat holds all of player.old.
    {"after_a_stopped_purge", "2024-05-02", april_players + may_players},
};

enum night_kind { daily, purge, after_a_stopped_purge };

struct link_case {
  const char* name;
  const char* link;    // the game file that is a link
  const char* target;  // where it leads: a bulletin path or another game file
  // What the target holds before the night, when it is a bulletin: the bytes
  // the game file would.
  std::string target_bytes;
  // The night's message on each kind of night; an Error reading or writing
  // line ends it with status 1, a bulletin refused lets it go on.
  const char* message[3];
};

void PrintTo(const link_case& c, std::ostream* out) {
  *out << c.name;
}

const std::string player_file_refused = "Error reading player.dat: is a symbolic link\n";
const std::string alltime_file_refused = "Error reading zp_bull.dat: is a symbolic link\n";
const std::string archive_refused = "Error writing player.old: is a symbolic link\n";
const std::string main_refused = "Error opening bulletins to write: zp_bull.ans: is a game file\n";
const std::string plain_refused = "Error opening bulletins to write: zp_bull.txt: is a game file\n";

const char* const pf = player_file_refused.c_str();
const char* const af = alltime_file_refused.c_str();
const char* const ar = archive_refused.c_str();
const char* const mr = main_refused.c_str();
const char* const pr = plain_refused.c_str();

// A player.old.prev beside a finished purge is removed, link or not, before
// a bulletin is written; beside a stopped one it stays, unrenamed, as long
// as the records say the purge may still be undone.
const link_case link_cases[] = {
    {"player_file_to_main_bulletin", "player.dat", "zp_bull.ans", may_players, {pf, pf, pf}},
    {"player_file_to_plain_bulletin", "player.dat", "zp_bull.txt", may_players, {pf, pf, pf}},
    {"player_file_to_archive", "player.dat", "player.old", "", {pf, pf, pf}},
    {"archive_to_main_bulletin", "player.old", "zp_bull.ans", april_players, {mr, ar, ar}},
    {"archive_to_plain_bulletin", "player.old", "zp_bull.txt", april_players, {pr, ar, ar}},
    {"archive_to_alltime_file", "player.old", "zp_bull.dat", "", {"", ar, ar}},
    {"previous_archive_to_main_bulletin",
     "player.old.prev",
     "zp_bull.ans",
     march_players,
     {"", "", mr}},
    {"previous_archive_to_plain_bulletin",
     "player.old.prev",
     "zp_bull.txt",
     march_players,
     {"", "", pr}},
    {"previous_archive_to_archive", "player.old.prev", "player.old", "", {"", "", ""}},
    {"alltime_file_to_main_bulletin", "zp_bull.dat", "zp_bull.ans", alltime, {af, af, af}},
    {"alltime_file_to_plain_bulletin", "zp_bull.dat", "zp_bull.txt", alltime, {af, af, af}},
    {"alltime_file_to_player_file", "zp_bull.dat", "player.dat", "", {af, af, af}},
};

const char* const game_files[] = {"player.dat", "player.old", "player.old.prev", "zp_bull.dat"};

bool starts_with(const std::string& text, const std::string& start) {
  return text.compare(0, start.size(), start) == 0;
}

class game_file_link : public testing::TestWithParam<std::tuple<link_case, night_kind>> {};

TEST_P(game_file_link, never_takes_a_bulletin_and_never_becomes_the_archive) {
  const auto& [c, kind] = GetParam();
  const night& n = nights[kind];
  scratch_directory game;
  write_file(game.file("zarko.cfg"), configuration("ANSI", "zp_bull.ans", "zp_bull.txt"));
  const listing files = {
      {"player.dat", n.players}, {"player.old", april_players}, {"zp_bull.dat", alltime}};
  for (const auto& [name, bytes] : files) {
    if (name != c.link) {
      write_file(game.file(name), bytes);
    }
  }
  if (!c.target_bytes.empty()) {
    write_file(game.file(c.target), c.target_bytes);
  }
  std::filesystem::create_symlink(c.target, game.file(c.link));
  const listing before = entries_in(game);

  run_request request;
  request.program = zp_test::dated_program_path();
  request.arguments = {"zarko.cfg"};
  request.directory = game.path();
  request.environment = {std::string("ZP_BULL_TEST_DATE=") + n.date};
  const run_result result = zp_test::run_program(request);
  const listing after = entries_in(game);

  const std::string message = c.message[kind];
  EXPECT_EQ(result.out, "\n\n\n\n" + message + "\033[00;37m\n");
  const bool stops = starts_with(message, "Error reading") || starts_with(message, "Error writing");
  EXPECT_EQ(result.status, stops ? 1 : 0);
  for (const char* name : game_files) {
    if (zp_test::file_exists(game.file(name))) {
      EXPECT_FALSE(is_a_bulletin(read_file(game.file(name)))) << name << " took a bulletin's bytes";
    }
  }
  const bool link_removed =
      std::string(c.link) == "player.old.prev" && kind != after_a_stopped_purge;
  if (link_removed) {
    EXPECT_EQ(after.count(c.link), 0u) << "a finished purge's player.old.prev was left";
  } else {
    EXPECT_EQ(after.count(c.link) ? after.at(c.link) : "", before.at(c.link))
        << "the link was replaced";
    // A bulletin the link leads to holds a game file's bytes: the night
    // neither refused nor stopped may write it.
    if (!c.target_bytes.empty()) {
      EXPECT_EQ(after.at(c.target), before.at(c.target)) << c.target << " was written";
    }
  }
  if (std::string(c.link) != "player.old") {
    EXPECT_FALSE(starts_with(after.count("player.old") ? after.at("player.old") : "", "-> "))
        << "a link became the archive";
  }
  if (kind == after_a_stopped_purge) {
    EXPECT_EQ(after.count("player.old") ? after.at("player.old") : "",
              before.count("player.old") ? before.at("player.old") : "")
        << "the archive was replaced beside a stopped purge";
  }
}

INSTANTIATE_TEST_SUITE_P(links, game_file_link,
                         testing::Combine(testing::ValuesIn(link_cases),
                                          testing::Values(daily, purge, after_a_stopped_purge)),
                         [](const testing::TestParamInfo<game_file_link::ParamType>& info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  nights[std::get<1>(info.param)].name;
                         });

}  // namespace
