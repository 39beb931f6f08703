// The night that undoes a stopped purge, each of its calls failed once: a
// failure it cannot get round is told by the file's name as the game spells
// it, with status 1; one it gets round leaves what a night without it leaves.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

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

const char* const purge_date = "2024-06-02";
const std::string may_players = player_bytes("ann", 5, 120) + player_bytes("bob", 5, 900);
const std::string june_players = player_bytes("jun", 6, 700) + player_bytes("kim", 6, 50);
const std::string march_players = player_bytes("mar", 3, 1);

// Every entry of the directory: a file's bytes, or a folder; the lock left out.
using listing = std::map<std::string, std::string>;

listing entries_in(const scratch_directory& game) {
  listing entries;
  for (const auto& entry : std::filesystem::directory_iterator(game.path())) {
    const std::string name = entry.path().filename().string();
    if (name != "zp_bull.lck" && name != "trace") {
      entries[name] = entry.is_directory() ? "folder" : read_file(entry.path().string());
    }
  }
  return entries;
}

void put_back(const scratch_directory& game, const listing& entries) {
  for (const auto& entry : std::filesystem::directory_iterator(game.path())) {
    std::filesystem::remove_all(entry.path());
  }
  for (const auto& [name, bytes] : entries) {
    if (bytes == "folder") {
      std::filesystem::create_directory(game.file(name));
    } else {
      write_file(game.file(name), bytes);
    }
  }
}

run_result run_in(const scratch_directory& game, const std::vector<std::string>& arguments,
                  const std::vector<std::string>& strace_options = {}) {
  run_request request;
  request.directory = game.path();
  request.environment = {std::string("ZP_BULL_TEST_DATE=") + purge_date,
                         "ZP_BULL_TEST_WAIT_SECONDS=1", "ASAN_OPTIONS=detect_leaks=0"};
  request.program = zp_test::dated_program_path();
  request.arguments = arguments;
  if (!strace_options.empty()) {
    request.arguments = strace_options;
    request.arguments.push_back("--");
    request.arguments.push_back(zp_test::dated_program_path());
    request.arguments.insert(request.arguments.end(), arguments.begin(), arguments.end());
    request.program = zp_test::strace_program;
  }
  return zp_test::run_program(request);
}

// A purge of May stopped once the new archive had its name and before the
// player file had its: the earlier archive waits as player.old.prev.
struct stopped_game {
  const char* name;
  const char* player_file;
  const char* archive;
};

void PrintTo(const stopped_game& g, std::ostream* out) {
  *out << g.name;
}

const stopped_game stopped_games[] = {
    {"lower_case", "player.dat", "player.old"},
    {"dos_upper_case", "PLAYER.DAT", "PLAYER.OLD"},
};

void make_stopped(const scratch_directory& game, const stopped_game& g) {
  write_file(game.file("zarko.cfg"), configuration("ANSI", "zp_bull.ans", ""));
  write_file(game.file("zp_bull.dat"), alltime_bytes("old hand", 500));
  write_file(game.file(g.player_file), may_players + june_players);
  write_file(game.file(g.archive), may_players);
  write_file(game.file("player.old.prev"), march_players);
  write_file(game.file("player.bak"), june_players);
}

struct traced_call {
  std::string name;
  int nth;           // among calls of that name
  std::string path;  // the first path it asks for, if any
};

// The night's calls on files and descriptors from its open of the configuration.
std::vector<traced_call> calls_of_the_night(const scratch_directory& game) {
  const std::string trace = game.file("trace");
  const run_result result =
      run_in(game, {"zarko.cfg"}, {"-qq", "-o", trace, "-e", "trace=%file,%desc"});
  EXPECT_EQ(result.status, 0) << result.out;
  std::istringstream lines(read_file(trace));
  std::vector<traced_call> calls;
  std::map<std::string, int> seen;
  bool started = false;
  for (std::string line; std::getline(lines, line);) {
    const std::size_t open = line.find('(');
    if (open == std::string::npos || line.find(" = ") == std::string::npos) {
      continue;
    }
    const std::string name = line.substr(0, open);
    started = started || (name == "openat" && line.find("\"zarko.cfg\"") != std::string::npos);
    const int nth = ++seen[name];
    if (started && name != "mmap") {
      const std::size_t quote = line.find('"');
      const std::string path = quote == std::string::npos
                                   ? ""
                                   : line.substr(quote + 1, line.find('"', quote + 1) - quote - 1);
      calls.push_back({name, nth, path});
    }
  }
  return calls;
}

// The file an Error line names: between its verb and the reason.
std::string named_in(const std::string& out) {
  const std::size_t error = out.find("Error ");
  if (error == std::string::npos) {
    return "";
  }
  const std::size_t name = out.find(' ', error + 6) + 1;
  const std::size_t end = out.find_first_of(":\n", name);
  std::string named = out.substr(name, end - name);
  if (named == "bulletins to write") {
    const std::size_t path = end + 2;
    named = out.substr(path, out.find(':', path) - path);
  }
  return named.size() > 12 && named.compare(named.size() - 12, 12, " for reading") == 0
             ? named.substr(0, named.size() - 12)
             : named;
}

class stopped_purge_undone : public testing::TestWithParam<stopped_game> {};

TEST_P(stopped_purge_undone, each_call_failed_is_told_by_its_file) {
  std::string why;
  if (!zp_test::strace_can_trace(why)) {
    GTEST_SKIP() << why;
  }
  const stopped_game& g = GetParam();
  scratch_directory game(true);
  make_stopped(game, g);
  const listing stopped = entries_in(game);
  const std::vector<traced_call> calls = calls_of_the_night(game);
  const listing undone = entries_in(game);
  ASSERT_GT(calls.size(), 20U);
  ASSERT_EQ(undone.count("player.old.prev") + undone.count("player.bak"), 0u);
  for (const traced_call& call : calls) {
    const std::string at = call.name + ":when=" + std::to_string(call.nth);
    SCOPED_TRACE(at + " " + call.path);
    put_back(game, stopped);
    const run_result cut = run_in(
        game, {"zarko.cfg"},
        {"-o", "/dev/null", "-e", "trace=" + call.name, "-e", "inject=" + at + ":error=EIO"});
    const listing left = entries_in(game);
    const std::string named = named_in(cut.out);
    // A failed sync or rename is final, unless it was a bulletin's.
    const bool must_be_told = call.name == "fsync" || call.name.compare(0, 6, "rename") == 0;
    if (must_be_told && named != "zp_bull.ans") {
      EXPECT_EQ(cut.status, 1) << "a failed " << call.name << " was not told:\n" << cut.out;
    }
    if (cut.status == 0) {
      // Got round, or a bulletin not written, which the night tells.
      listing expected = undone;
      // The old player file, once swapped out, is a leftover the next run
      // removes; only player.old.prev, half a game file, must be told.
      if (left.count("player.bak") != 0 && left.at("player.bak") == stopped.at(g.player_file)) {
        expected["player.bak"] = left.at("player.bak");
      }
      if (named == "zp_bull.ans") {
        expected["zp_bull.ans"] = left.count("zp_bull.ans") ? left.at("zp_bull.ans") : "";
        if (left.count("zp_bull.ans") == 0) {
          expected.erase("zp_bull.ans");
        }
      } else {
        EXPECT_EQ(named, "") << cut.out;
      }
      EXPECT_TRUE(left == expected) << "a failure the night reported as success:\n" << cut.out;
    } else {
      EXPECT_EQ(cut.status, 1) << cut.out;
      // Named as the game spells it, or as the failed call asked for it.
      const bool known = stopped.count(named) != 0 || undone.count(named) != 0 ||
                         named == call.path || named == "." || named == "zp_bull.lck" ||
                         named == "player.bak" || named == "player.old.tmp" ||
                         named == "zp_bull.tmp" || (named.empty() && !cut.err.empty());
      EXPECT_TRUE(known) << "the failure names " << named << ":\n" << cut.out;
      EXPECT_TRUE(cut.out.find(": Input/output error\n") != std::string::npos ||
                  cut.out.find("Error opening zarko.cfg for reading") != std::string::npos ||
                  cut.err.find("zp_bull: standard output: Input/output error\n") !=
                      std::string::npos)
          << cut.out;
    }
    // Whatever it left, the next night ends where an untroubled one did.
    const run_result next = run_in(game, {"zarko.cfg"});
    EXPECT_EQ(next.status, 0) << next.out;
    const listing settled = entries_in(game);
    for (const std::string name : {g.player_file, g.archive}) {
      EXPECT_EQ(settled.count(name) ? settled.at(name) : "", undone.at(name)) << name;
    }
    EXPECT_EQ(settled.count("player.old.prev") + settled.count("player.bak"), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(spellings, stopped_purge_undone, testing::ValuesIn(stopped_games),
                         [](const testing::TestParamInfo<stopped_game>& info) {
                           return std::string(info.param.name);
                         });

// What a stop left, refused by name and changing nothing: the run's line,
// status 1, no temporary left behind.
struct refusal_case {
  const char* name;
  std::vector<std::string> arguments;
  void (*make)(const scratch_directory& game);
  std::string out;
};

void PrintTo(const refusal_case& c, std::ostream* out) {
  *out << c.name;
}

const refusal_case refusal_cases[] = {
    {"restore_beside_a_stopped_purge_of_player_dat_in_capitals",
     {"--restore"},
     [](const scratch_directory& game) { make_stopped(game, stopped_games[1]); },
     "Error restoring PLAYER.DAT: the last purge did not finish; run zp_bull CONFIG, then "
     "--restore\n"},
    {"purge_into_a_folder_at_player_old",
     {"zarko.cfg"},
     [](const scratch_directory& game) {
       write_file(game.file("zarko.cfg"), configuration("ANSI", "zp_bull.ans", ""));
       write_file(game.file("player.dat"), may_players + june_players);
       std::filesystem::create_directory(game.file("player.old"));
     },
     "\n\n\n\nError writing player.old: is not a regular file\n\033[00;37m\n"},
};

class stop_refused : public testing::TestWithParam<refusal_case> {};

TEST_P(stop_refused, by_its_name_and_nothing_is_left_behind) {
  const refusal_case& c = GetParam();
  scratch_directory game;
  c.make(game);
  const listing before = entries_in(game);
  const run_result result = run_in(game, c.arguments);
  EXPECT_EQ(result.out, c.out);
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(entries_in(game) == before) << "something was changed or left behind";
}

INSTANTIATE_TEST_SUITE_P(cases, stop_refused, testing::ValuesIn(refusal_cases),
                         [](const testing::TestParamInfo<refusal_case>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
