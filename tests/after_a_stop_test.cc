// What a night or a restore does after a run was stopped anywhere: no
// record is lost or put back twice, a torn tail never reaches the archive,
// and the archive a purge replaced goes once that purge is done.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <ostream>
#include <sstream>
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

constexpr std::size_t record_size = 40;
const char* const previous = "player.old.prev";

// Every entry of the directory: a file's bytes, a link's target, a folder;
// but for the run's lock, which stays empty.
using listing = std::map<std::string, std::string>;

listing files_in(const scratch_directory& game) {
  listing files;
  for (const auto& entry : std::filesystem::directory_iterator(game.path())) {
    const std::string name = entry.path().filename().string();
    // Left out so that two listings compare equal whether or not a run has created the lock.
    if (name == "zp_bull.lck") {
      continue;
    }
    // Links are tested first because is_directory follows them: a link to a folder would otherwise
    // be listed as a folder.
    if (entry.is_symlink()) {
      files[name] = "-> " + std::filesystem::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      files[name] = "folder";
    } else {
      files[name] = read_file(entry.path().string());
    }
  }
  return files;
}

// Empties the directory, lock included, and writes every entry as an ordinary file. It suits
// listings of regular files only: a link or a folder would come back as a file holding its
// description, and hard-linked names as separate files.
void put_back(const scratch_directory& game, const listing& files) {
  for (const auto& entry : std::filesystem::directory_iterator(game.path())) {
    std::filesystem::remove_all(entry.path());
  }
  for (const auto& [name, bytes] : files) {
    write_file(game.file(name), bytes);
  }
}

run_result run_in(const scratch_directory& game, const std::string& date,
                  const std::vector<std::string>& arguments,
                  const std::vector<std::string>& strace_options = {}) {
  run_request request;
  request.directory = game.path();
  request.environment = {"ZP_BULL_TEST_DATE=" + date, "ZP_BULL_TEST_WAIT_SECONDS=1",
                         "ASAN_OPTIONS=detect_leaks=0"};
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

run_result night(const scratch_directory& game, const std::string& date) {
  return run_in(game, date, {"zarko.cfg"});
}

run_result restore(const scratch_directory& game) {
  return run_in(game, "2024-06-15", {"--restore"});
}

// player.old is written only when `archive` is not empty, so "" gives a game without an archive,
// not one with an empty archive.
void make_game(const scratch_directory& game, const std::string& players,
               const std::string& archive) {
  write_file(game.file("zarko.cfg"), configuration("ANSI", "zp_bull.ans", ""));
  write_file(game.file("player.dat"), players);
  write_file(game.file("zp_bull.dat"), alltime_bytes("old hand", 500));
  if (!archive.empty()) {
    write_file(game.file("player.old"), archive);
  }
}

// Counts whole records by their exact bytes, so one changed byte makes a different record. A short
// tail is passed over: 85 bytes give two records, and the last 5 are not counted.
std::map<std::string, int> record_counts(const std::string& bytes) {
  std::map<std::string, int> counts;
  for (std::size_t at = 0; at + record_size <= bytes.size(); at += record_size) {
    ++counts[bytes.substr(at, record_size)];
  }
  return counts;
}

// After a restore: each player the night found is in player.dat as often as
// before it, and any other record is one of an earlier archive's, once.
void expect_each_record_once(const std::string& players, const std::string& earlier,
                             const std::string& now) {
  // Checked apart, since record_counts passes over a part record silently.
  EXPECT_EQ(now.size() % record_size, 0U) << "player.dat ends in a part record";
  const std::map<std::string, int> found = record_counts(now);
  for (const auto& [record, count] : record_counts(players)) {
    const auto there = found.find(record);
    // A lost record counts as 0 and one put back twice as one too many, so this comparison catches
    // both.
    EXPECT_EQ(there == found.end() ? 0 : there->second, count)
        << "the player " << record.c_str() << " is not there as often as before the purge";
  }
  const std::map<std::string, int> archived = record_counts(earlier);
  for (const auto& [record, count] : found) {
    // What is not a player's must come from the earlier archive. It may be missing altogether, as
    // when the purge has replaced that archive, but it must not be there twice.
    if (record_counts(players).count(record) == 0) {
      EXPECT_TRUE(archived.count(record) != 0 && count == 1)
          << "the record " << record.c_str() << " was never a player's, or is there twice";
    }
  }
}

// The calls a night (or a restore) makes on files and descriptors from its
// first open of `first`, each as strace's name and its count among calls of
// that name.
std::vector<std::string> calls_of_a_night(const scratch_directory& game, const std::string& date,
                                          const std::vector<std::string>& arguments = {"zarko.cfg"},
                                          const std::string& first = "\"zarko.cfg\"") {
  const std::string trace = game.file("trace");
  const run_result result =
      run_in(game, date, arguments, {"-qq", "-s", "1", "-o", trace, "-e", "trace=%file,%desc"});
  EXPECT_EQ(result.status, 0) << result.out;
  std::istringstream lines(read_file(trace));
  std::filesystem::remove(trace);
  std::vector<std::string> calls;
  std::map<std::string, int> seen;
  bool started = false;
  for (std::string line; std::getline(lines, line);) {
    const std::size_t open = line.find('(');
    if (open == std::string::npos || line.find(" = ") == std::string::npos) {
      continue;
    }
    const std::string name = line.substr(0, open);
    started = started || (name == "openat" && line.find(first) != std::string::npos);
    if (started && name != "mmap") {
      calls.push_back(name + ":when=" + std::to_string(++seen[name]));
    } else {
      ++seen[name];
    }
  }
  return calls;
}

struct purge_dates {
  const char* name;
  const char* purge;  // the date of the night that is stopped
  const char* next;   // the true date of the nights after it
  std::string players;
  std::string earlier;  // player.old before it
};

// Without `kill` the chosen call returns EIO and the run carries on as it can; with it the run
// also ends at that call.
struct stop_pass {
  purge_dates dates;
  bool kill;
};

// GoogleTest finds this overload through the argument's namespace and prints the case's name
// instead of its raw bytes.
void PrintTo(const stop_pass& p, std::ostream* out) {
  *out << p.dates.name;
}

class purge_stopped_at_every_call : public testing::TestWithParam<stop_pass> {};

// Each call of a purge night over an earlier archive fails once, or the run
// is killed there; then --restore, with and without the next night first.
TEST_P(purge_stopped_at_every_call, restore_puts_each_record_back_once) {
  std::string why;
  if (!zp_test::strace_can_trace(why)) {
    GTEST_SKIP() << why;
  }
#ifdef ZP_BULL_SANITIZED
  if (GetParam().kill) {
    GTEST_SKIP() << "a kill is the same under the sanitizers; the normal build runs it";
  }
#endif
  const purge_dates& dates = GetParam().dates;
  const std::string& players = dates.players;
  const std::string& earlier = dates.earlier;
  scratch_directory game(true);
  make_game(game, players, earlier);
  const listing before = files_in(game);
  const std::vector<std::string> calls = calls_of_a_night(game, dates.purge);
  ASSERT_GT(calls.size(), 20U);

  int cut_short = 0;
  for (const std::string& call : calls) {
    const std::string name = call.substr(0, call.find(':'));
    const std::string inject = name +
                               (GetParam().kill ? ":error=EIO:signal=KILL:" : ":error=EIO:") +
                               call.substr(call.find(':') + 1);
    SCOPED_TRACE(inject);
    put_back(game, before);
    const run_result cut =
        run_in(game, dates.purge, {"zarko.cfg"},
               {"-o", "/dev/null", "-e", "trace=" + name, "-e", "inject=" + inject});
    if (GetParam().kill) {
      EXPECT_EQ(cut.status, 128 + SIGKILL) << "the run was not stopped there";
    }
    cut_short += cut.status != 0 ? 1 : 0;
    const listing stopped = files_in(game);

    const run_result first = restore(game);
    if (first.status != 0) {
      EXPECT_EQ(first.status, 1) << first.out;
      EXPECT_TRUE(files_in(game) == stopped) << "a refused restore changed something";
      EXPECT_EQ(night(game, dates.next).status, 0);
      EXPECT_EQ(restore(game).status, 0);
    }
    expect_each_record_once(players, earlier, read_file(game.file("player.dat")));

    put_back(game, stopped);
    const run_result next = night(game, dates.next);
    EXPECT_EQ(next.status, 0) << next.out;
    EXPECT_FALSE(file_exists(game.file(previous))) << "player.old.prev outlived its purge";
    const run_result second = restore(game);
    EXPECT_EQ(second.status, 0) << second.out;
    expect_each_record_once(players, earlier, read_file(game.file("player.dat")));
  }
  // Some failed calls a run gets round; most must cut the night short, or
  // the faults were not where the trace said.
  EXPECT_GT(cut_short, static_cast<int>(calls.size()) / 2);
}

std::vector<stop_pass> stop_passes() {
  const std::string june = player_bytes("jun", 6, 700) + player_bytes("kim", 6, 50);
  const std::string march = player_bytes("mar", 3, 1);
  const purge_dates dates[] = {
      {"by_the_true_date", "2024-06-01", "2024-06-02",
       player_bytes("ann", 5, 120) + june + player_bytes("bob", 5, 900), march},
      // The clock put right after the purge: the nights after it have
      // nothing to drop, and the records' months cannot tell which of them
      // the purge dropped.
      {"by_a_clock_a_month_ahead", "2024-07-01", "2024-06-15", june, march},
      // Late callers of May after May's purge, one of them archived before:
      // the purge adds them to May's archive.
      {"adding_to_last_months_archive", "2024-06-02", "2024-06-03",
       player_bytes("ann", 5, 120) + june + player_bytes("late", 5, 30),
       player_bytes("ann", 5, 100) + player_bytes("bob", 5, 900)},
  };
  std::vector<stop_pass> passes;
  for (const bool kill : {false, true}) {
    for (const purge_dates& d : dates) {
      passes.push_back({d, kill});
    }
  }
  return passes;
}

INSTANTIATE_TEST_SUITE_P(nights, purge_stopped_at_every_call, testing::ValuesIn(stop_passes()),
                         [](const testing::TestParamInfo<stop_pass>& info) {
                           // GoogleTest needs unique names of letters, digits and underscores;
                           // this gives, for example, "killed_by_the_true_date".
                           return std::string(info.param.kill ? "killed_" : "failed_") +
                                  info.param.dates.name;
                         });

// Each whole record of the files a run reads or leaves, with how often.
std::map<std::string, int> records_in(const scratch_directory& game,
                                      std::initializer_list<const char*> names) {
  std::string bytes;
  for (const char* name : names) {
    if (file_exists(game.file(name))) {
      const std::string file = read_file(game.file(name));
      bytes += file.substr(0, file.size() / record_size * record_size);
    }
  }
  return record_counts(bytes);
}

struct stopped_state_case {
  const char* name;
  const char* date;
  std::vector<std::string> arguments;  // the run cut at every call
  std::map<std::string, std::string> files;
};

struct stopped_state_pass {
  const stopped_state_case* c;
  bool kill;
};

void PrintTo(const stopped_state_pass& p, std::ostream* out) {
  *out << p.c->name;
}

class run_at_every_call : public testing::TestWithParam<stopped_state_pass> {};

// A restore that finds some of the archive's players in player.dat already,
// and a night that undoes a stopped purge, cut at each of their calls: no
// record is lost at any moment, and once the nights and a restore have run,
// each is in player.dat once.
TEST_P(run_at_every_call, loses_no_record_and_puts_none_back_twice) {
  std::string why;
  if (!zp_test::strace_can_trace(why)) {
    GTEST_SKIP() << why;
  }
#ifdef ZP_BULL_SANITIZED
  if (GetParam().kill) {
    GTEST_SKIP() << "a kill is the same under the sanitizers; the normal build runs it";
  }
#endif
  const stopped_state_case& c = *GetParam().c;
  scratch_directory game(true);
  write_file(game.file("zarko.cfg"), configuration("ANSI", "zp_bull.ans", ""));
  write_file(game.file("zp_bull.dat"), alltime_bytes("old hand", 500));
  for (const auto& [name, bytes] : c.files) {
    write_file(game.file(name), bytes);
  }
  const listing before = files_in(game);
  const std::vector<std::string> calls = calls_of_a_night(
      game, c.date, c.arguments, c.arguments[0] == "--restore" ? "zp_bull.lck" : "\"zarko.cfg\"");
  ASSERT_GT(calls.size(), 10U);
  std::map<std::string, int> players;
  std::string each_player;
  for (const auto& [record, count] : records_in(game, {"player.dat", "player.old"})) {
    players[record] = 1;
    each_player += record;
  }
  const std::string earlier = c.files.count(previous) != 0 ? c.files.at(previous) : "";

  for (const std::string& call : calls) {
    const std::string name = call.substr(0, call.find(':'));
    const std::string inject = name +
                               (GetParam().kill ? ":error=EIO:signal=KILL:" : ":error=EIO:") +
                               call.substr(call.find(':') + 1);
    SCOPED_TRACE(inject);
    put_back(game, before);
    (void)run_in(game, c.date, c.arguments,
                 {"-o", "/dev/null", "-e", "trace=" + name, "-e", "inject=" + inject});
    const std::map<std::string, int> kept =
        records_in(game, {"player.dat", "player.old", "player.old.prev", "player.old.restoring",
                          "player.bak", "player.restore.tmp"});
    for (const auto& [record, once] : players) {
      EXPECT_NE(kept.count(record), 0U) << "the record " << record.c_str() << " is in no file";
    }
    // A restore finishes what a cut one left (or refuses beside a stopped
    // purge), the night puts the rest right, then the restore: each player once.
    (void)restore(game);
    EXPECT_EQ(night(game, "2024-06-03").status, 0);
    EXPECT_EQ(restore(game).status, 0);
    expect_each_record_once(each_player, earlier, read_file(game.file("player.dat")));
  }
}

const std::string june_players = player_bytes("jun", 6, 700) + player_bytes("kim", 6, 50);
const std::string may_players = player_bytes("ann", 5, 120) + player_bytes("bob", 5, 900);

const stopped_state_case stopped_state_cases[] = {
    // A game that saved a copy from before the purge: ann is back already.
    {"restore_beside_records_already_there",
     "2024-06-02",
     {"--restore"},
     {{"player.dat", june_players + player_bytes("ann", 5, 120)}, {"player.old", may_players}}},
    // A purge stopped after the archive took its place: the night puts the
    // earlier archive back and purges again.
    {"night_undoing_a_stopped_purge",
     "2024-06-02",
     {"zarko.cfg"},
     {{"player.dat", may_players + june_players},
      {"player.old", may_players},
      {"player.old.prev", player_bytes("mar", 3, 1)},
      {"player.bak", june_players}}},
};

std::vector<stopped_state_pass> stopped_state_passes() {
  std::vector<stopped_state_pass> passes;
  for (const bool kill : {false, true}) {
    for (const stopped_state_case& c : stopped_state_cases) {
      passes.push_back({&c, kill});
    }
  }
  return passes;
}

INSTANTIATE_TEST_SUITE_P(stopped, run_at_every_call, testing::ValuesIn(stopped_state_passes()),
                         [](const testing::TestParamInfo<stopped_state_pass>& info) {
                           return std::string(info.param.kill ? "killed_" : "failed_") +
                                  info.param.c->name;
                         });

// Runs the test build until it stops itself at `step`, then kills it there,
// as a crash would; false when it ended without reaching the step.
bool killed_at(const scratch_directory& game, const std::string& step, const std::string& date,
               const std::string& argument) {
  zp_test::stopped_run run({game.path(), {argument}, step, {"ZP_BULL_TEST_DATE=" + date}});
  if (!run.stopped()) {
    return false;
  }
  run.kill_there();
  return true;
}

// On a night in May 2024 these two records stay and april's three are dropped. The constants stand
// above torn_cases and previous_cases, which copy them at start-up in order of definition.
const std::string may = player_bytes("may 1", 5, 10) + player_bytes("may 2", 5, 20);
const std::string april = player_bytes("april 1", 4, 30) + player_bytes("april 2", 4, 40) +
                          player_bytes("april 3", 4, 50);
const std::string march = player_bytes("march", 3, 60);

// Stopped once the new archive has its name and before the new player file
// has its: both hold last month's players.
TEST(purge_stopped_between_its_files, restore_refuses_until_the_night_has_run) {
  scratch_directory game;
  make_game(game, april + may, march);
  ASSERT_TRUE(killed_at(game, "archive installed", "2024-05-01", "zarko.cfg"));
  const listing stopped = files_in(game);
  // player.dat still holds april too, so a restore now would add its three records to the five
  // already there and put them in twice.
  ASSERT_EQ(stopped.at("player.old"), april);

  const run_result refused = restore(game);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out,
            "Error restoring player.dat: the last purge did not finish; run zp_bull CONFIG, then "
            "--restore\n");
  EXPECT_TRUE(files_in(game) == stopped);

  EXPECT_EQ(night(game, "2024-05-02").status, 0);
  EXPECT_EQ(read_file(game.file("player.dat")), may);
  // The second night drops april again, yet the archive holds it once and march has not come back.
  EXPECT_EQ(read_file(game.file("player.old")), april);
  EXPECT_FALSE(file_exists(game.file(previous)));
  EXPECT_FALSE(file_exists(game.file("player.bak")));
  EXPECT_EQ(restore(game).status, 0);
  EXPECT_EQ(read_file(game.file("player.dat")), may + april);
}

// The same by a clock a month ahead, put right before the next night, which
// has nothing to drop; meanwhile the game rewrote the first player's record.
// Only all of its records tell a stopped purge: the archive stays, and a
// restore gives back the one record the player file lacks.
TEST(purge_stopped_between_its_files, counts_as_done_once_the_game_rewrote_one_of_its_records) {
  scratch_directory game;
  const std::string june =
      player_bytes("jun 1", 6, 10) + player_bytes("jun 2", 6, 20) + player_bytes("jun 3", 6, 30);
  make_game(game, june, march);
  ASSERT_TRUE(killed_at(game, "archive installed", "2024-07-01", "zarko.cfg"));
  ASSERT_EQ(read_file(game.file("player.old")), june);
  const std::string played = player_bytes("jun 1", 6, 15) + june.substr(record_size);
  write_file(game.file("player.dat"), played);

  EXPECT_EQ(night(game, "2024-06-15").status, 0);
  EXPECT_EQ(read_file(game.file("player.dat")), played);
  EXPECT_EQ(read_file(game.file("player.old")), june);
  EXPECT_FALSE(file_exists(game.file(previous)));
  const run_result restored = restore(game);
  EXPECT_EQ(restored.status, 0);
  EXPECT_EQ(restored.out.rfind(
                "Restored 1 records from player.old into player.dat; 2 were already there\n", 0),
            0u)
      << restored.out;
  EXPECT_EQ(read_file(game.file("player.dat")), played + june.substr(0, record_size));
}

// `why` is the reason expected in the message. `make` is a plain function pointer, so the lambdas
// below must not capture anything.
struct stray_shape {
  const char* name;
  void (*make)(const scratch_directory& game);
  const char* why;
};

void PrintTo(const stray_shape& s, std::ostream* out) {
  *out << s.name;
}

// The first three keep player.old, and its presence alone is the reason given, whatever the stray
// file is. The last three remove it first, so the reason comes from the stray file itself.
const stray_shape stray_shapes[] = {
    {"junk_beside_the_archive",
     [](const scratch_directory& game) { write_file(game.file("player.old.restoring"), "junk"); },
     "it lies beside player.old"},
    {"player_file_linked_beside_the_archive",
     [](const scratch_directory& game) {
       std::filesystem::create_hard_link(game.file("player.dat"),
                                         game.file("player.old.restoring"));
     },
     "it lies beside player.old"},
    {"archive_linked",
     [](const scratch_directory& game) {
       std::filesystem::create_hard_link(game.file("player.old"),
                                         game.file("player.old.restoring"));
     },
     "it lies beside player.old"},
    {"player_file_linked_without_an_archive",
     [](const scratch_directory& game) {
       std::filesystem::remove(game.file("player.old"));
       std::filesystem::create_hard_link(game.file("player.dat"),
                                         game.file("player.old.restoring"));
     },
     "it is the same file as player.dat"},
    {"alltime_file_linked_without_an_archive",
     [](const scratch_directory& game) {
       std::filesystem::remove(game.file("player.old"));
       std::filesystem::create_hard_link(game.file("zp_bull.dat"),
                                         game.file("player.old.restoring"));
     },
     "it is the same file as zp_bull.dat"},
    {"symbolic_link_without_an_archive",
     [](const scratch_directory& game) {
       std::filesystem::remove(game.file("player.old"));
       std::filesystem::create_symlink("player.dat", game.file("player.old.restoring"));
     },
     "it is not a regular file"},
};

class stray_set_aside_archive : public testing::TestWithParam<std::tuple<stray_shape, bool>> {};

// No restore leaves its set-aside archive in such a shape: the night and the
// restore both leave everything and name it, the same way.
TEST_P(stray_set_aside_archive, is_named_and_nothing_changes) {
  const auto& [shape, with_temporary] = GetParam();
  scratch_directory game;
  make_game(game, may, april);
  shape.make(game);
  // A temporary player file beside the stray archive must neither change the answer nor be cleared
  // away.
  if (with_temporary) {
    write_file(game.file("player.restore.tmp"), may);
  }
  // Taken after the shape is made, so the comparison at the end covers the stray file as well.
  const listing before = files_in(game);
  const std::string line =
      std::string("Error checking player.old.restoring: not left by zp_bull (") + shape.why +
      "); it can be removed\n";

  const run_result refused = restore(game);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, line);
  const run_result stopped = night(game, "2024-05-15");
  EXPECT_EQ(stopped.status, 1);
  // The night gives the same line as the restore, between its own opening blank lines and closing
  // colour sequence.
  EXPECT_EQ(stopped.out, "\n\n\n\n" + line + "\033[00;37m\n");
  EXPECT_TRUE(files_in(game) == before);
}

// Six shapes, each with and without the temporary file, make twelve tests.
INSTANTIATE_TEST_SUITE_P(shapes, stray_set_aside_archive,
                         testing::Combine(testing::ValuesIn(stray_shapes), testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "_and_a_temporary" : "");
                         });

// Root's archive in a game's directory: the restore, as the game's account,
// is stopped with the archive set aside or the player file replaced.
TEST(stopped_restore, of_roots_archive_can_be_finished) {
  if (!zp_test::can_run_as_other_accounts()) {
    GTEST_SKIP() << "needs root";
  }
  constexpr uid_t game_account = 65534;
  for (const char* step : {"restore-set-aside", "restore-installed"}) {
    SCOPED_TRACE(step);
    scratch_directory game;
    make_game(game, may, april);
    // player.old is not in this list, so it stays with root, who created it.
    for (const char* name : {"", "player.dat", "zp_bull.dat", "zarko.cfg"}) {
      ASSERT_EQ(lchown(game.file(name).c_str(), game_account, game_account), 0);
    }
    // Readable by everyone, so that the game's account can read an archive it does not own.
    ASSERT_EQ(chmod(game.file("player.old").c_str(), 0644), 0);
    ASSERT_TRUE(killed_at(game, step, "2024-05-15", "--restore"));

    const run_result finished = restore(game);
    EXPECT_EQ(finished.status, 0);
    // The three records are april's, reported in full whichever of the two steps the first run was
    // stopped at.
    EXPECT_EQ(finished.out,
              "Restored 3 records from player.old into player.dat\n"
              "Run zp_bull CONFIG again to rewrite the bulletins\n");
    EXPECT_EQ(read_file(game.file("player.dat")), may + april);
    EXPECT_FALSE(file_exists(game.file("player.old.restoring")));
    EXPECT_FALSE(file_exists(game.file("player.old")));
  }
}

// Each entry of `nights` is one run, and archive_after is expected after every one of them, not
// just after the last.
struct torn_case {
  const char* name;
  std::string players;
  std::string archive;
  std::vector<std::pair<const char*, std::string>> nights;  // date, bytes the game tore
  std::string archive_after;
};

void PrintTo(const torn_case& c, std::ostream* out) {
  *out << c.name;
}

// The torn pieces are 5 or 15 bytes long, less than a record. Three of 15 come to 45, enough for a
// false record of 40 if the nights let them pile up.
const torn_case torn_cases[] = {
    {"daily_night", may, april, {{"2024-05-15", "torn!"}}, april},
    {"purge_night", april + may, march, {{"2024-05-01", "torn!"}}, april},
    // Each night's piece is cut off; kept together they would make a record.
    {"pieces_over_a_month",
     may,
     april,
     {{"2024-05-15", std::string(15, 'a')},
      {"2024-05-16", std::string(15, 'b')},
      {"2024-05-17", std::string(15, 'c')}},
     april},
};

class torn_tail : public testing::TestWithParam<torn_case> {};

TEST_P(torn_tail, never_reaches_the_archive) {
  const torn_case& c = GetParam();
  scratch_directory game;
  make_game(game, c.players, c.archive);
  for (const auto& [date, torn] : c.nights) {
    // The piece is added to what the night before left, so a tail kept by one night would grow in
    // the next.
    write_file(game.file("player.dat"), read_file(game.file("player.dat")) + torn);
    ASSERT_EQ(night(game, date).status, 0);
    EXPECT_EQ(read_file(game.file("player.old")), c.archive_after);
    // The same in every case: april is dropped on 1 May, and on the later dates there is nothing
    // to drop.
    EXPECT_EQ(read_file(game.file("player.dat")), may);
  }
  EXPECT_EQ(restore(game).status, 0);
  EXPECT_EQ(read_file(game.file("player.dat")), may + c.archive_after);
}

INSTANTIATE_TEST_SUITE_P(nights, torn_tail, testing::ValuesIn(torn_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The expected files are the same whether removing player.old.prev works or fails, so both tests
// below share these cases.
struct previous_case {
  const char* name;
  const char* date;
  std::string players;
  std::string archive;  // none when empty
  std::string players_after;
  std::string archive_after;
};

void PrintTo(const previous_case& c, std::ostream* out) {
  *out << c.name;
}

const previous_case previous_cases[] = {
    {"daily_night", "2024-05-15", may, april, may, april},
    {"purge_night_over_an_archive", "2024-05-01", april + may, march, may, april},
    // After --restore removed player.old.
    {"purge_night_without_an_archive", "2024-05-01", april + may, "", may, april},
};

class previous_archive_left : public testing::TestWithParam<previous_case> {};

// A run stopped after its purge was done left the archive before it.
TEST_P(previous_archive_left, goes_on_the_next_night) {
  const previous_case& c = GetParam();
  scratch_directory game;
  make_game(game, c.players, c.archive);
  // No case expects march in either file afterwards: the leftover archive must be dropped, not
  // merged or put back.
  write_file(game.file(previous), march);
  const run_result result = night(game, c.date);
  EXPECT_EQ(result.status, 0) << result.out;
  EXPECT_FALSE(file_exists(game.file(previous)));
  EXPECT_EQ(read_file(game.file("player.dat")), c.players_after);
  EXPECT_EQ(read_file(game.file("player.old")), c.archive_after);
}

// Its removal failing is told, and the rest of the night is done.
TEST_P(previous_archive_left, that_cannot_be_removed_is_told) {
  const previous_case& c = GetParam();
  std::string why;
  if (!zp_test::strace_can_trace(why)) {
    GTEST_SKIP() << why;
  }
  scratch_directory game;
  make_game(game, c.players, c.archive);
  write_file(game.file(previous), march);
  const run_result result =
      run_in(game, c.date, {"zarko.cfg"},
             {"-o", "/dev/null", "-P", previous, "-e", "inject=unlink,unlinkat:error=EIO"});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.out.find("Error removing player.old.prev: Input/output error\n"),
            std::string::npos)
      << result.out;
  EXPECT_TRUE(file_exists(game.file(previous)));
  EXPECT_EQ(read_file(game.file("player.dat")), c.players_after);
  EXPECT_EQ(read_file(game.file("player.old")), c.archive_after);
  EXPECT_TRUE(file_exists(game.file("zp_bull.ans")));
}

INSTANTIATE_TEST_SUITE_P(nights, previous_archive_left, testing::ValuesIn(previous_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(previous_archive_name, that_a_purge_cannot_remove_is_told) {
  std::string why;
  if (!zp_test::strace_can_trace(why)) {
    GTEST_SKIP() << why;
  }
  scratch_directory game;
  make_game(game, april + may, march);
  const run_result result =
      run_in(game, "2024-05-01", {"zarko.cfg"},
             {"-o", "/dev/null", "-P", previous, "-e", "inject=unlink,unlinkat:error=EIO"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out,
            "\n\n\n\nError removing player.old.prev: Input/output error\n\033[00;37m\n");
  EXPECT_EQ(read_file(game.file("player.dat")), may);
  EXPECT_EQ(read_file(game.file("player.old")), april);
  EXPECT_EQ(read_file(game.file(previous)), march);
  EXPECT_TRUE(file_exists(game.file("zp_bull.ans")));
}

// The one thing a rename cannot replace stops the purge that needs the name.
TEST(previous_archive_name, held_by_a_folder_is_named) {
  scratch_directory game;
  make_game(game, april + may, march);
  // A rename cannot put a file in the place of a directory; it fails with EISDIR, the error in the
  // message below.
  std::filesystem::create_directory(game.file(previous));
  const run_result purge = night(game, "2024-05-01");
  EXPECT_EQ(purge.status, 1);
  EXPECT_EQ(purge.out, "\n\n\n\nError replacing player.old.prev: Is a directory\n\033[00;37m\n");
  // The purge has to stop before it replaces either file, and the checks after these see that no
  // temporary file stays behind.
  EXPECT_EQ(read_file(game.file("player.dat")), april + may);
  EXPECT_EQ(read_file(game.file("player.old")), march);
  EXPECT_FALSE(file_exists(game.file("player.bak")));
  EXPECT_FALSE(file_exists(game.file("player.old.tmp")));

  // A night with nothing to drop does not need it.
  write_file(game.file("player.dat"), may);
  // The folder is still there, but may's records all stay on 15 May, so no archive has to be
  // replaced.
  EXPECT_EQ(night(game, "2024-05-15").status, 0);
}

}  // namespace
