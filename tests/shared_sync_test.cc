// Both bulletins of a night in one directory wait for one sync of it, after
// the second's rename; when that sync fails, each is reported as before.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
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

// A fresh directory each time, so that both bulletins are new.
run_result night_under_strace(const std::vector<std::string>& options, const std::string& trace) {
  scratch_directory game;
  write_file(game.file("zarko.cfg"), zp_test::configuration("ANSI", "zp.ans", "zp.txt"));
  write_file(game.file("player.dat"), player_bytes("May Player", 5, 120));
  run_request request;
  request.program = zp_test::strace_program;
  request.arguments = {"-f", "-o", trace};
  request.arguments.insert(request.arguments.end(), options.begin(), options.end());
  request.arguments.insert(request.arguments.end(), {zp_test::dated_program_path(), "zarko.cfg"});
  request.directory = game.path();
  request.environment = {"ZP_BULL_TEST_DATE=2024-05-15", "ASAN_OPTIONS=detect_leaks=0"};
  return run_program(request);
}

int lines_of(const std::string& text, const std::string& word) {
  std::istringstream lines(text);
  int count = 0;
  for (std::string line; std::getline(lines, line);) {
    count += line.find(word) != std::string::npos ? 1 : 0;
  }
  return count;
}

TEST(shared_sync, a_failed_sync_of_the_bulletins_directory_reports_each_bulletin) {
  std::string why;
  if (!zp_test::strace_can_trace(why)) {
    GTEST_SKIP() << why;
  }
  scratch_directory traces;
  const std::string trace = traces.file("trace.txt");
  ASSERT_EQ(night_under_strace({"-e", "trace=fsync,renameat"}, trace).status, 0);
  const std::string calls = read_file(trace);
  // The two bulletins' renames, then the one sync of their directory, the last.
  ASSERT_EQ(lines_of(calls, "renameat("), 2) << calls;
  const std::size_t last_rename = calls.rfind("renameat(");
  ASSERT_EQ(lines_of(calls.substr(last_rename), "fsync("), 1) << calls;

  const int syncs = lines_of(calls, "fsync(");
  const run_result failed =
      night_under_strace({"-e", "inject=fsync:error=EIO:when=" + std::to_string(syncs)}, trace);
  EXPECT_EQ(failed.status, 0);
  const std::string reported =
      "Error writing zp.ans: Input/output error\n"
      "Error writing zp.txt: Input/output error\n";
  EXPECT_NE(failed.out.find(reported), std::string::npos) << failed.out;
}

}  // namespace
