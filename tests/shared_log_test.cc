// A nightly script sends the console and standard output to one log: each
// message must land after the console line of the step it belongs to.
#include <gtest/gtest.h>

#include <string>

#include "tests/process.h"

namespace {

using zp_test::configuration;
using zp_test::player_bytes;
using zp_test::read_file;
using zp_test::run_program;
using zp_test::run_request;
using zp_test::run_result;
using zp_test::scratch_directory;
using zp_test::write_file;

// The console's lines, each with its "\n\r".
std::string console_line(const std::string& console, int index) {
  std::size_t start = 0;
  for (int i = 0; i < index; ++i) {
    start = console.find("\n\r", start) + 2;
  }
  return console.substr(start, console.find("\n\r", start) + 2 - start);
}

TEST(shared_log, keeps_each_message_after_its_console_line) {
  scratch_directory scratch;
  write_file(scratch.file("zp.cfg"), configuration("ANSI", "missing/zp.ans", "zp.txt"));
  write_file(scratch.file("player.dat"), player_bytes("May Player", 5, 120));
  run_request request;
  request.program = "/bin/sh";
  request.arguments = {"-c", "exec \"$0\" \"$@\" >log 2>&1", zp_test::dated_program_path(),
                       "zp.cfg"};
  request.directory = scratch.path();
  request.environment = {"ZP_BULL_TEST_DATE=2024-05-15"};
  ASSERT_EQ(run_program(request).status, 0);
  const std::string log = read_file(scratch.file("log"));

  // The same night with the channels apart gives the pieces to expect.
  request.program = zp_test::dated_program_path();
  request.arguments = {"zp.cfg"};
  const run_result apart = run_program(request);
  ASSERT_EQ(apart.status, 0);
  std::string box;
  for (int line = 0; line < 4; ++line) {
    box += console_line(apart.err, line);
  }
  const std::string expected = "\n\n\n" + box + "\n" + console_line(apart.err, 4) +
                               console_line(apart.err, 5) + console_line(apart.err, 6) +
                               console_line(apart.err, 7) +
                               "Error opening bulletins to write: missing/zp.ans: No such file or "
                               "directory\n" +
                               console_line(apart.err, 8) + "\033[00;37m\n";
  EXPECT_EQ(log, expected);
}

}  // namespace
