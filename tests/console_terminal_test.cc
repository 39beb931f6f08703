// On a terminal the console is a log the sysop watches: each line is there
// as soon as it is done, not held until the run ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/process.h"

namespace {

using zp_test::player_bytes;
using zp_test::scratch_directory;
using zp_test::write_file;

const char* const test_date = "ZP_BULL_TEST_DATE=2024-05-15";

// The night stopped at `step`, its console on a pseudo-terminal: what the
// terminal holds by then. Empty with `stopped` false when it never got there.
std::string console_at_step(const std::string& directory, const std::string& step, bool& stopped) {
  int terminal = -1;
  int slave = -1;
  termios mode;
  if (openpty(&terminal, &slave, nullptr, nullptr, nullptr) != 0 || tcgetattr(slave, &mode) != 0) {
    throw std::runtime_error("openpty");
  }
  // As run_program has it: the bytes read back are the bytes written.
  mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  if (tcsetattr(slave, TCSANOW, &mode) != 0) {
    throw std::runtime_error("tcsetattr");
  }
  std::vector<std::string> words =
      zp_test::command_words(zp_test::dated_program_path(), {"zarko.cfg"});
  std::vector<char*> argv = zp_test::pointers_to(words);
  std::vector<std::string> environment{"PATH=/usr/bin:/bin", "LANG=C.UTF-8", test_date,
                                       "ZP_BULL_TEST_STOP_AT=" + step};
  std::vector<char*> envp = zp_test::pointers_to(environment);
  const pid_t child = fork();
  if (child == 0) {
    const int null = open("/dev/null", O_RDWR);
    if (null < 0 || dup2(null, 0) < 0 || dup2(null, 1) < 0 || dup2(slave, 2) < 0 ||
        chdir(directory.c_str()) != 0) {
      _exit(126);
    }
    close(terminal);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(slave);
  int status = 0;
  if (waitpid(child, &status, WUNTRACED) != child) {
    throw std::runtime_error("waitpid");
  }
  stopped = WIFSTOPPED(status);
  std::string held;
  if (stopped) {
    pollfd ready{terminal, POLLIN, 0};
    char buffer[4096];
    ssize_t n;
    while (poll(&ready, 1, 0) == 1 && (n = read(terminal, buffer, sizeof buffer)) > 0) {
      held.append(buffer, static_cast<std::size_t>(n));
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
  }
  close(terminal);
  return held;
}

void make_purge_night(const scratch_directory& game) {
  write_file(game.file("zarko.cfg"), zp_test::configuration("ANSI", "zp_bull.ans", "zp_bull.txt"));
  write_file(game.file("player.dat"), player_bytes("bob", 4, 50) + player_bytes("ann", 5, 120));
  write_file(game.file("zp_bull.dat"), zp_test::alltime_bytes("Old Timer", 900));
}

// At each step from the lock through the purge, the terminal already shows
// the banner and the configuration's break, all the night shows before its purge line, and nothing
// else.
TEST(console_terminal, each_line_is_shown_before_the_next_step) {
  const scratch_directory whole;
  make_purge_night(whole);
  zp_test::run_request request{
      zp_test::dated_program_path(), {"zarko.cfg"}, whole.path(), {test_date}};
  request.console_on_terminal = true;
  const zp_test::run_result night = zp_test::run_program(request);
  ASSERT_EQ(night.status, 0) << night.out;
  const std::size_t purge_line = night.err.find("Purging: ");
  ASSERT_NE(purge_line, std::string::npos) << night.err;
  // The banner and the configuration's break.
  const std::size_t before_purge = night.err.rfind("\n\r", purge_line) + 2;
  ASSERT_GT(before_purge, 1u);

  for (const char* step : {"locked", "player block read", "before_exchange", "after_exchange",
                           "after_check", "final syncs", "archive installed"}) {
    SCOPED_TRACE(step);
    const scratch_directory game;
    make_purge_night(game);
    bool stopped = false;
    const std::string held = console_at_step(game.path(), step, stopped);
    ASSERT_TRUE(stopped) << "the night never reached it";
    EXPECT_EQ(held.substr(0, before_purge), night.err.substr(0, before_purge));
    EXPECT_EQ(night.err.compare(0, held.size(), held), 0) << "not what the night shows: " << held;
  }
}

}  // namespace
