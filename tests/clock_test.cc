// A system clock gone back (a flat battery's 1980) would purge every player
// as last month's; a clock behind the game files' last change stops the run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/process.h"

namespace {

using zp_test::alltime_bytes;
using zp_test::configuration;
using zp_test::file_exists;
using zp_test::player_bytes;
using zp_test::read_file;
using zp_test::run_request;
using zp_test::run_result;
using zp_test::scratch_directory;
using zp_test::write_file;

constexpr std::time_t day = 86400;
const std::string players = player_bytes("april", 4, 900) + player_bytes("may", 5, 120);

void set_modified(const std::string& path, std::time_t when) {
  const timespec times[2] = {{when, 0}, {when, 0}};
  if (utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
    throw std::runtime_error("utimensat " + path);
  }
}

std::set<std::string> names_in(const scratch_directory& game) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(game.path())) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

std::string local_date(std::time_t moment) {
  std::tm local = {};
  char text[16];
  localtime_r(&moment, &local);
  std::strftime(text, sizeof text, "%Y-%m-%d", &local);
  return text;
}

// A night of the dated program on 2024-05-03, with `setting` in its environment.
run_result night_in(const scratch_directory& game, const std::string& setting = "") {
  run_request request;
  request.program = zp_test::dated_program_path();
  request.arguments = {"zarko.cfg"};
  request.directory = game.path();
  request.environment = {"ZP_BULL_TEST_DATE=2024-05-03"};
  if (!setting.empty()) {
    request.environment.push_back(setting);
  }
  return zp_test::run_program(request);
}

struct clock_case {
  const char* name;
  std::vector<std::string> ahead;  // files dated `by` ahead of the clock
  std::time_t by;
  std::vector<std::string> named;  // the files the message names; none: the run goes on
};

void PrintTo(const clock_case& c, std::ostream* out) {
  *out << c.name;
}

const clock_case clock_cases[] = {
    {"player_dat_a_year_ahead", {"player.dat"}, 365 * day, {"player.dat"}},
    {"zp_bull_dat_a_year_ahead", {"zp_bull.dat"}, 365 * day, {"zp_bull.dat"}},
    {"player_old_a_year_ahead", {"player.old"}, 365 * day, {"player.old"}},
    {"all_ahead_named_in_the_order_they_are_looked_at",
     {"player.old", "zp_bull.dat", "player.dat"},
     365 * day,
     {"player.dat", "zp_bull.dat", "player.old"}},
    {"two_ahead", {"player.old", "player.dat"}, 365 * day, {"player.dat", "player.old"}},
    // Past 2038, where a 32-bit time would end.
    {"player_dat_in_2040", {"player.dat"}, 2208988800 - std::time(nullptr), {"player.dat"}},
    {"dos_spelling_named_as_found", {"PLAYER.DAT"}, 365 * day, {"PLAYER.DAT"}},
    {"a_day_and_a_minute_ahead", {"zp_bull.dat"}, day + 60, {"zp_bull.dat"}},
    // A file from a machine in another time zone, or a clock a little off.
    {"23_hours_ahead_runs", {"player.dat", "zp_bull.dat", "player.old"}, 23 * 3600, {}},
    {"a_day_ahead_runs", {"zp_bull.dat"}, day, {}},
};

class clock_behind : public testing::TestWithParam<clock_case> {};

TEST_P(clock_behind, stops_the_run_before_anything_changes) {
  const clock_case& c = GetParam();
  scratch_directory game;
  const bool dos = c.ahead[0] == "PLAYER.DAT";
  const std::string player_file = dos ? "PLAYER.DAT" : "player.dat";
  write_file(game.file("zarko.cfg"), configuration("ANSI", "zp_bull.ans", "zp_bull.txt"));
  write_file(game.file(player_file), players);
  write_file(game.file("zp_bull.dat"), alltime_bytes("holder", 100));
  if (!dos) {
    write_file(game.file("player.old"), player_bytes("march", 3, 5));
  }
  const std::time_t now = std::time(nullptr);
  for (const std::string& name : c.ahead) {
    set_modified(game.file(name), now + c.by);
  }
  std::set<std::string> names = names_in(game);

  const run_result result = night_in(game);

  if (c.named.empty()) {
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_EQ(read_file(game.file(player_file)), player_bytes("may", 5, 120));
    return;
  }
  std::string behind;
  std::string touch;
  // An archive ahead may hold this month's players: a restore comes first.
  std::string advice = "; set the clock, or touch";
  for (const std::string& name : c.named) {
    behind += (behind.empty() ? "" : ", ") + name + " (changed " + local_date(now + c.by) + ")";
    touch += " " + name;
    if (name == "player.old") {
      advice =
          "; set the clock, or run zp_bull --restore first if a purge ran at that time, then "
          "touch";
    }
  }
  const char* right = c.named.size() == 1 ? " if it is right\n" : " if they are right\n";
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "\n\n\n\nError: the system clock (" + local_date(now) + ") is behind " +
                            behind + advice + touch + right + "\033[00;37m\n");
  EXPECT_EQ(read_file(game.file(player_file)), players);
  EXPECT_EQ(read_file(game.file("zp_bull.dat")), alltime_bytes("holder", 100));
  EXPECT_EQ(file_exists(game.file("player.old")), !dos);
  // Checked under the lock, which a first night makes: nothing else is new.
  names.insert("zp_bull.lck");
  EXPECT_EQ(names_in(game), names);
}

// Another run holds the directory: that is told, and the clock is not
// looked at until the run that may purge holds it.
TEST(clock_check, a_held_lock_is_told_before_a_wrong_clock) {
  scratch_directory game;
  write_file(game.file("zarko.cfg"), configuration("ANSI", "zp_bull.ans", "zp_bull.txt"));
  write_file(game.file("player.dat"), players);
  set_modified(game.file("player.dat"), std::time(nullptr) + 365 * day);
  const int lock = open(game.file("zp_bull.lck").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0660);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_EX), 0);
  const run_result result = night_in(game, "ZP_BULL_TEST_WAIT_SECONDS=0");
  close(lock);

  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out.find("\n\n\n\nError locking zp_bull.lck: held for 0 seconds"), 0u)
      << result.out;
  EXPECT_EQ(result.out.find("system clock"), std::string::npos) << result.out;
  EXPECT_EQ(read_file(game.file("player.dat")), players);
}

INSTANTIATE_TEST_SUITE_P(files, clock_behind, testing::ValuesIn(clock_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A file whose time cannot be looked at may be the one a wrong clock would
// purge by: the run stops with the line that reading it would give.
TEST(clock_check, stops_on_a_game_file_it_cannot_look_at) {
  std::string why;
  if (!zp_test::strace_can_trace(why)) {
    GTEST_SKIP() << why;
  }
  // The directory's listing finds the file; the first look at it by name
  // reads its time.
  scratch_directory game;
  write_file(game.file("zarko.cfg"), configuration("ANSI", "zp_bull.ans", "zp_bull.txt"));
  write_file(game.file("player.dat"), players);
  write_file(game.file("zp_bull.dat"), alltime_bytes("holder", 100));
  const std::string trace = game.file("trace.txt");
  run_request request;
  request.program = zp_test::strace_program;
  request.arguments = {"-o",
                       trace,
                       "-P",
                       "zp_bull.dat",
                       "-e",
                       "inject=all:error=EIO:when=1",
                       zp_test::dated_program_path(),
                       "zarko.cfg"};
  request.directory = game.path();
  request.environment = {"ZP_BULL_TEST_DATE=2024-05-03", "ASAN_OPTIONS=detect_leaks=0"};
  const run_result result = zp_test::run_program(request);

  EXPECT_NE(read_file(trace).find("(INJECTED)"), std::string::npos);
  std::filesystem::remove(trace);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "\n\n\n\nError reading zp_bull.dat: Input/output error\n\033[00;37m\n");
  EXPECT_EQ(read_file(game.file("player.dat")), players);
  EXPECT_FALSE(file_exists(game.file("player.old")));
  EXPECT_FALSE(file_exists(game.file("zp_bull.ans")));
}

// A clock before 1970-01-01 00:00:00 UTC, where time() gives its failure's -1,
// would purge everyone as December's.
TEST(clock_check, a_clock_that_gives_no_time_stops_the_run) {
  if (access("/usr/bin/faketime", X_OK) != 0) {
    GTEST_SKIP() << "needs faketime";
  }
  scratch_directory game;
  write_file(game.file("zarko.cfg"), configuration("ANSI", "zp_bull.ans", "zp_bull.txt"));
  write_file(game.file("player.dat"), players);
  run_request request;
  request.program = "/usr/bin/faketime";
  // Held there: a clock that went on would reach 1970 under a loaded machine.
  request.arguments = {"-f", "1969-12-31 23:59:59", zp_test::program_path(), "zarko.cfg"};
  request.directory = game.path();
  // faketime's library comes before a sanitizer build's runtime.
  request.environment = {"TZ=UTC", "ASAN_OPTIONS=verify_asan_link_order=0"};
  const run_result result = zp_test::run_program(request);

  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "\n\n\n\nError reading the system date\n");
  EXPECT_EQ(read_file(game.file("player.dat")), players);
  EXPECT_FALSE(file_exists(game.file("zp_bull.ans")));
}

}  // namespace
