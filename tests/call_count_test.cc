// A BBS of a few hundred players runs the program every night; on such a
// night its own overhead is the whole cost, so the calls it makes are counted.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <sstream>
#include <string>

#include "tests/process.h"

namespace {

using zp_test::player_bytes;
using zp_test::read_file;
using zp_test::run_program;
using zp_test::run_request;
using zp_test::run_result;
using zp_test::scratch_directory;
using zp_test::write_file;

constexpr int most_calls = 80;
// Nobody's account: as root the night runs as a BBS's own user would.
constexpr unsigned game_account = 65534;

int this_month() {
  const std::time_t now = std::time(nullptr);
  std::tm local = {};
  localtime_r(&now, &local);
  return local.tm_mon + 1;
}

// The "calls" column of strace -c's total line: "100.00 0.0017 21 83 4 total"
// (the errors column only when some call failed).
int total_calls(const std::string& summary) {
  std::istringstream lines(summary);
  for (std::string line; std::getline(lines, line);) {
    if (line.size() < 5 || line.compare(line.size() - 5, 5, "total") != 0) {
      continue;
    }
    std::istringstream words(line);
    std::string skipped;
    int calls = -1;
    words >> skipped >> skipped >> skipped >> calls;
    return calls;
  }
  return -1;
}

TEST(call_count, daily_night_of_two_hundred_players) {
#ifdef ZP_BULL_SANITIZED
  GTEST_SKIP() << "the sanitizers make calls of their own; the normal build counts";
#endif
  std::string why;
  if (!zp_test::strace_can_trace(why)) {
    GTEST_SKIP() << why;
  }

  scratch_directory bin;
  scratch_directory game;
  const std::string program = bin.file("zp_bull");
  std::filesystem::copy_file(zp_test::program_path(), program);
  ASSERT_EQ(chmod(bin.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(program.c_str(), 0755), 0);
  std::string players;
  for (int i = 0; i < 200; ++i) {
    players += player_bytes("player " + std::to_string(i), this_month(), (i * 37) % 1000);
  }
  write_file(game.file("zarko.cfg"), zp_test::configuration("ANSI", "zp_bull.ans", "zp_bull.txt"));
  write_file(game.file("player.dat"), players);
  write_file(game.file("player.old"), player_bytes("last month", this_month() % 12 + 1, 5));
  // Made now, so that strace's writing it is no change to the directory.
  write_file(game.file("calls.txt"), "");
  const bool as_game = zp_test::can_run_as_other_accounts();
  if (as_game) {
    for (const auto& entry : std::filesystem::directory_iterator(game.path())) {
      ASSERT_EQ(chown(entry.path().c_str(), game_account, game_account), 0);
    }
    ASSERT_EQ(chown(game.path().c_str(), game_account, game_account), 0);
  }

  // The shell puts both channels in files, as a nightly script does.
  const std::string night = "exec \"$@\" >out.txt 2>err.txt";
  run_request request;
  request.directory = game.path();
  request.program = "/bin/sh";
  if (as_game) {
    request.program = "/usr/bin/setpriv";
    request.arguments = {"--reuid=" + std::to_string(game_account),
                         "--regid=" + std::to_string(game_account), "--clear-groups", "--",
                         "/bin/sh"};
  }
  request.arguments.insert(request.arguments.end(), {"-c", night, "sh"});
  run_request first = request;
  first.arguments.insert(first.arguments.end(), {program, "zarko.cfg"});
  // The night after the one that wrote the bulletins.
  ASSERT_EQ(run_program(first).status, 0);

  run_request counted = request;
  counted.arguments.insert(counted.arguments.end(), {zp_test::strace_program, "-f", "-c", "-o",
                                                     "calls.txt", program, "zarko.cfg"});
  const run_result result = run_program(counted);
  ASSERT_EQ(result.status, 0) << read_file(game.file("out.txt"));
  const std::string summary = read_file(game.file("calls.txt"));
  const int calls = total_calls(summary);
  ASSERT_GT(calls, 0) << summary;
  EXPECT_LE(calls, most_calls) << summary;
  // The margin, for whoever adds a call.
  RecordProperty("system_calls", calls);
  std::printf("%d system calls, at most %d\n", calls, most_calls);
}

}  // namespace
