// What a full disk or a sudden kill leaves behind: the player records and the
// all-time score must survive whole, old or new, whatever stops the run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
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

const char* const test_date = "ZP_BULL_TEST_DATE=2024-05-03";
constexpr int run_month = 5;
const char* const colour_reset = "\033[00;37m\n";

// Three players of the run's month, one of them past the all-time best, and
// one of April that the purge drops.
std::string small_player_file() {
  return player_bytes("ann", run_month, 120) + player_bytes("bob", 4, 300) +
         player_bytes("cyd", run_month, 900) + player_bytes("dee", run_month, 45);
}

// More of the run's month than one write block holds, so the disk fills
// while records are still being copied rather than at the final flush.
std::string many_block_player_file() {
  std::string bytes;
  for (int i = 0; i < 50000; ++i) {
    bytes += player_bytes("p" + std::to_string(i), i % 5 == 0 ? 7 : run_month, i % 1000);
  }
  return bytes;
}

// One player of the run's month and three of April: the purge drops more
// than it keeps.
std::string mostly_other_months_player_file() {
  return player_bytes("ann", run_month, 120) + player_bytes("bob", 4, 300) +
         player_bytes("cyd", 4, 900) + player_bytes("dee", 4, 45);
}

// Only the run's month, one of them past the all-time best: nothing is
// purged, so the first write that can hit the limit is zp_bull.tmp's.
std::string month_only_player_file() {
  return player_bytes("ann", run_month, 120) + player_bytes("cyd", run_month, 900);
}

// What a file is after the faulty run.
enum class left_as {
  before,     // byte for byte as it was (or still absent)
  completed,  // as a run without the fault leaves it
  cut,        // a bulletin that could not be finished
};

struct disk_full_case {
  const char* name;
  std::string (*player_dat)();  // made when the case runs, as some are large
  std::string zp_bull_dat;      // empty: no such file
  long long limit;
  std::string messages;  // standard output between the banner and the colour reset
  int status;
  left_as player_after;
  left_as alltime_after;
  left_as main_bulletin_after;
  left_as plain_bulletin_after;
};

void PrintTo(const disk_full_case& c, std::ostream* out) {
  *out << c.name;
}

const disk_full_case disk_full_cases[] = {
    {"player_bak_at_its_last_flush", small_player_file, alltime_bytes("old hand", 500), 100,
     "Error writing player.bak: File too large\n", 1, left_as::before, left_as::before,
     left_as::before, left_as::before},
    {"player_old_tmp_at_its_last_flush", mostly_other_months_player_file,
     alltime_bytes("old hand", 500), 100, "Error writing player.old.tmp: File too large\n", 1,
     left_as::before, left_as::before, left_as::before, left_as::before},
    {"player_bak_while_copying", many_block_player_file, alltime_bytes("old hand", 500), 1 << 20,
     "Error writing player.bak: File too large\n", 1, left_as::before, left_as::before,
     left_as::before, left_as::before},
    {"zp_bull_tmp_over_an_old_record", month_only_player_file, alltime_bytes("old hand", 500), 20,
     "Error writing zp_bull.tmp: File too large\n"
     "Error writing zp_bull.ans: File too large\n"
     "Error writing zp_bull.txt: File too large\n",
     1, left_as::completed, left_as::before, left_as::cut, left_as::cut},
    {"zp_bull_tmp_with_no_record_yet", month_only_player_file, "", 20,
     "Error writing zp_bull.tmp: File too large\n"
     "Error writing zp_bull.ans: File too large\n"
     "Error writing zp_bull.txt: File too large\n",
     1, left_as::completed, left_as::before, left_as::cut, left_as::cut},
    // Nothing to purge and no new high score: nothing of the game's is
    // written, so a full disk only stops the bulletins.
    {"nothing_to_change", month_only_player_file, alltime_bytes("cyd", 900), 20,
     "Error writing zp_bull.ans: File too large\n"
     "Error writing zp_bull.txt: File too large\n",
     0, left_as::before, left_as::before, left_as::cut, left_as::cut},
    // The plain copy is shorter than the ANSI bulletin and still fits.
    {"main_bulletin", small_player_file, alltime_bytes("old hand", 500), 640,
     "Error writing zp_bull.ans: File too large\n", 0, left_as::completed, left_as::completed,
     left_as::cut, left_as::completed},
};

struct game_directory {
  scratch_directory scratch;

  game_directory(const disk_full_case& c) {
    write_file(scratch.file("zarko.cfg"), configuration("ANSI", "zp_bull.ans", "zp_bull.txt"));
    write_file(scratch.file("player.dat"), c.player_dat());
    if (!c.zp_bull_dat.empty()) {
      write_file(scratch.file("zp_bull.dat"), c.zp_bull_dat);
    }
  }

  run_result run(long long limit) const {
    run_request request;
    request.program = zp_test::dated_program_path();
    request.arguments = {"zarko.cfg"};
    request.directory = scratch.path();
    request.environment = {test_date};
    request.file_size_limit = limit;
    return zp_test::run_program(request);
  }

  std::string contents(const char* name) const {
    const std::string path = scratch.file(name);
    return file_exists(path) ? read_file(path) : "(absent)";
  }
};

void expect_left_as(const char* file, left_as expected, const game_directory& before,
                    const game_directory& faulty, const game_directory& completed) {
  const std::string now = faulty.contents(file);
  switch (expected) {
    case left_as::before:
      EXPECT_TRUE(now == before.contents(file)) << file << " changed";
      break;
    case left_as::completed:
      EXPECT_TRUE(now == completed.contents(file)) << file << " is not as a whole run leaves it";
      break;
    case left_as::cut:
      EXPECT_LT(now.size(), completed.contents(file).size()) << file << " is not cut short";
      break;
  }
}

class disk_full : public testing::TestWithParam<disk_full_case> {};

TEST_P(disk_full, keeps_the_score_files_whole_and_says_why) {
  const disk_full_case& c = GetParam();
  const game_directory before(c);
  game_directory completed(c);
  ASSERT_EQ(completed.run(-1).status, 0);
  game_directory faulty(c);

  const run_result result = faulty.run(c.limit);

  const std::size_t banner_end = result.out.find_first_not_of('\n');
  ASSERT_NE(banner_end, std::string::npos) << result.err;
  EXPECT_EQ(result.out.substr(banner_end), c.messages + colour_reset);
  EXPECT_EQ(result.status, c.status);
  expect_left_as("player.dat", c.player_after, before, faulty, completed);
  expect_left_as("zp_bull.dat", c.alltime_after, before, faulty, completed);
  expect_left_as("zp_bull.ans", c.main_bulletin_after, before, faulty, completed);
  expect_left_as("zp_bull.txt", c.plain_bulletin_after, before, faulty, completed);
  // Every record is in player.dat or, once it has been purged, in player.old.
  if (faulty.contents("player.dat") != before.contents("player.dat")) {
    EXPECT_EQ(faulty.contents("player.old"), completed.contents("player.old"));
  } else {
    EXPECT_FALSE(file_exists(faulty.scratch.file("player.old")));
  }
  EXPECT_FALSE(file_exists(faulty.scratch.file("player.bak")));
  EXPECT_FALSE(file_exists(faulty.scratch.file("player.old.tmp")));
  EXPECT_FALSE(file_exists(faulty.scratch.file("zp_bull.tmp")));
}

INSTANTIATE_TEST_SUITE_P(fault, disk_full, testing::ValuesIn(disk_full_cases),
                         [](const testing::TestParamInfo<disk_full_case>& info) {
                           return std::string(info.param.name);
                         });

pid_t start_program(const std::string& directory) {
  std::vector<std::string> words =
      zp_test::command_words(zp_test::dated_program_path(), {"zarko.cfg"});
  std::vector<char*> argv = zp_test::pointers_to(words);
  std::string date = test_date;
  std::string path = "PATH=/usr/bin:/bin";
  char* envp[] = {path.data(), date.data(), nullptr};
  const pid_t child = fork();
  if (child == 0) {
    const int null = open("/dev/null", O_RDWR);
    if (null < 0 || dup2(null, 0) < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0 ||
        chdir(directory.c_str()) != 0) {
      _exit(126);
    }
    execve(argv[0], argv.data(), envp);
    _exit(127);
  }
  return child;
}

int wait_for(pid_t child) {
  int status = 0;
  waitpid(child, &status, 0);
  return status;
}

// Compares in pieces, as the images are large and are checked many times.
bool holds_exactly(const std::string& path, const std::string& image) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    return false;
  }
  static char piece[1 << 20];
  std::size_t offset = 0;
  bool same = true;
  while (same) {
    const std::size_t got = std::fread(piece, 1, sizeof piece, file);
    same = got <= image.size() - offset && image.compare(offset, got, piece, got) == 0;
    offset += got;
    if (got < sizeof piece) {
      break;
    }
  }
  same = same && std::ferror(file) == 0 && offset == image.size();
  std::fclose(file);
  return same;
}

// About 32 MB of records, a third of them of the run's month, the others of
// other months, month 0 and month 13 included.
void make_large_images(std::string& old_image, std::string& new_image, std::string& dropped_image) {
  constexpr int records = 800000;
  constexpr int other_months[] = {4, 0, 6, 13};
  old_image.reserve(records * 40);
  for (int i = 0; i < records; ++i) {
    const bool kept = i % 3 == 0;
    const std::string record =
        player_bytes("player " + std::to_string(i), kept ? run_month : other_months[i % 4],
                     (i * 37) % 30000 - 1000, i & 0xFFFF);
    old_image += record;
    (kept ? new_image : dropped_image) += record;
  }
}

TEST(fault, kill_during_a_large_purge_leaves_old_or_new_player_file) {
  std::string old_image;
  std::string new_image;
  std::string dropped_image;
  make_large_images(old_image, new_image, dropped_image);
  // In memory when the machine has it, so that rewriting a large file many
  // times costs little.
  const scratch_directory directory(true);
  write_file(directory.file("zarko.cfg"), configuration("ANSI", "zp_bull.ans", "zp_bull.txt"));

  // A whole run, both to know the new all-time file and to spread the kills
  // over the time a run takes.
  write_file(directory.file("old.dat"), old_image);
  std::filesystem::copy_file(directory.file("old.dat"), directory.file("player.dat"));
  const auto started = std::chrono::steady_clock::now();
  const int whole_status = wait_for(start_program(directory.path()));
  const auto run_time = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(WIFEXITED(whole_status) && WEXITSTATUS(whole_status) == 0);
  ASSERT_TRUE(holds_exactly(directory.file("player.dat"), new_image));
  const std::string new_alltime = read_file(directory.file("zp_bull.dat"));

  constexpr int kills = 24;
  for (int k = 0; k < kills; ++k) {
    SCOPED_TRACE("kill " + std::to_string(k));
    // A second name for the old image restores it for free. The program must
    // never write into player.dat, so the image behind old.dat stays intact.
    std::filesystem::remove(directory.file("player.dat"));
    std::filesystem::create_hard_link(directory.file("old.dat"), directory.file("player.dat"));
    std::filesystem::remove(directory.file("zp_bull.dat"));
    std::filesystem::remove(directory.file("player.old"));
    const pid_t child = start_program(directory.path());
    std::this_thread::sleep_for(run_time * (2 * k + 1) / (2 * kills));
    kill(child, SIGKILL);
    wait_for(child);

    const std::string player = directory.file("player.dat");
    std::error_code unreadable;
    EXPECT_TRUE(holds_exactly(player, old_image) || holds_exactly(player, new_image))
        << "player.dat is " << std::filesystem::file_size(player, unreadable)
        << " bytes of neither image";
    ASSERT_TRUE(holds_exactly(directory.file("old.dat"), old_image))
        << "the program wrote into player.dat instead of replacing it";
    // Each record is in player.dat or in player.old, whole, at every moment.
    if (!holds_exactly(player, old_image)) {
      EXPECT_TRUE(holds_exactly(directory.file("player.old"), dropped_image))
          << "player.dat was purged before player.old held what it dropped";
    }
    if (file_exists(directory.file("player.old"))) {
      EXPECT_TRUE(holds_exactly(directory.file("player.old"), dropped_image))
          << "player.old is not whole";
    }
    if (file_exists(directory.file("zp_bull.dat"))) {
      EXPECT_TRUE(read_file(directory.file("zp_bull.dat")) == new_alltime)
          << "zp_bull.dat is not the new record";
    }
  }
}

// A failing call anywhere in a purge night, one call at a time, injected by
// strace: player.dat and player.old are both as the run found them or both
// new, and the archive they replace is whole wherever it still is.
struct purge_night {
  scratch_directory game;
  std::string players = small_player_file();
  std::string purged = player_bytes("ann", run_month, 120) + player_bytes("cyd", run_month, 900) +
                       player_bytes("dee", run_month, 45);
  std::string dropped = player_bytes("bob", 4, 300);
  std::string earlier_archive = player_bytes("mar", 3, 7);

  purge_night() {
    write_file(game.file("zarko.cfg"), configuration("ANSI", "zp_bull.ans", "zp_bull.txt"));
    write_file(game.file("player.dat"), players);
    write_file(game.file("player.old"), earlier_archive);
  }

  std::optional<std::string> contents(const char* name) const {
    const std::string path = game.file(name);
    return file_exists(path) ? std::optional<std::string>(read_file(path)) : std::nullopt;
  }

  // The run's status, and whether strace injected the fault at all.
  std::pair<int, bool> run_under_strace(const std::string& inject) const {
    const std::string trace = game.file("trace.txt");
    run_request request;
    request.program = zp_test::strace_program;
    request.arguments = {
        "-f", "-o", trace, "-e", "inject=" + inject, zp_test::dated_program_path(), "zarko.cfg"};
    request.directory = game.path();
    // A fault on the way to the lease or the lock makes the run wait; a
    // sanitizer build's leak check cannot run under a tracer.
    request.environment = {test_date, "ZP_BULL_TEST_WAIT_SECONDS=1", "ASAN_OPTIONS=detect_leaks=0"};
    const run_result result = zp_test::run_program(request);
    const bool injected = read_file(trace).find("(INJECTED)") != std::string::npos;
    std::filesystem::remove(trace);
    return {result.status, injected};
  }
};

void expect_old_or_new(const purge_night& night, int status) {
  const bool as_found = night.contents("player.dat") == night.players &&
                        night.contents("player.old") == night.earlier_archive;
  const bool both_new =
      night.contents("player.dat") == night.purged && night.contents("player.old") == night.dropped;
  EXPECT_TRUE(as_found || both_new) << "player.dat and player.old are neither as found nor new";
  EXPECT_TRUE(status != 0 || both_new) << "a completed run did not purge";
  const std::optional<std::string> previous = night.contents("player.old.prev");
  EXPECT_TRUE(!previous || previous == night.earlier_archive) << "player.old.prev is not whole";
}

TEST(fault, a_failing_call_of_a_purge_night_leaves_both_files_old_or_both_new) {
  std::string why;
  if (!zp_test::strace_can_trace(why)) {
    GTEST_SKIP() << why;
  }
  for (const char* call : {"renameat2", "rename", "fsync", "unlink", "fcntl", "openat", "close"}) {
    for (int n = 1;; ++n) {
      const std::string inject = std::string(call) + ":error=EIO:when=" + std::to_string(n);
      SCOPED_TRACE(inject);
      purge_night night;
      const auto [status, injected] = night.run_under_strace(inject);
      if (!injected) {
        break;
      }
      expect_old_or_new(night, status);
      // The next night finishes the purge over whatever this one left.
      run_request next;
      next.program = zp_test::dated_program_path();
      next.arguments = {"zarko.cfg"};
      next.directory = night.game.path();
      next.environment = {test_date};
      ASSERT_EQ(zp_test::run_program(next).status, 0);
      EXPECT_EQ(night.contents("player.dat"), night.purged);
      EXPECT_EQ(night.contents("player.old"), night.dropped);
      EXPECT_FALSE(file_exists(night.game.file("player.bak")));
      EXPECT_FALSE(file_exists(night.game.file("player.old.tmp")));
    }
  }
}

// Where names cannot be exchanged, player.old and player.dat are renamed
// over, and the archive they replace is gone at once.
TEST(fault, a_file_system_without_exchange_still_purges) {
  std::string why;
  if (!zp_test::strace_can_trace(why)) {
    GTEST_SKIP() << why;
  }
  purge_night night;
  const auto [status, injected] = night.run_under_strace("renameat2:error=EINVAL");
  ASSERT_TRUE(injected);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(night.contents("player.dat"), night.purged);
  EXPECT_EQ(night.contents("player.old"), night.dropped);
  EXPECT_FALSE(file_exists(night.game.file("player.old.prev")));
  EXPECT_FALSE(file_exists(night.game.file("player.bak")));
}

// The kernel's copy between the files refused, as some file systems do, or
// ending early, as when the file shrinks under the run.
struct copy_case {
  const char* name;
  const char* inject;
  int status;
  bool purged;
};

void PrintTo(const copy_case& c, std::ostream* out) {
  *out << c.name;
}

const copy_case copy_cases[] = {
    {"across_file_systems", "copy_file_range:error=EXDEV", 0, true},
    {"not_for_these_files", "copy_file_range:error=EINVAL", 0, true},
    {"not_in_this_kernel", "copy_file_range:error=ENOSYS", 0, true},
    {"not_on_this_file_system", "copy_file_range:error=EOPNOTSUPP", 0, true},
    {"ends_before_the_first_dropped_record", "copy_file_range:retval=0", 1, false},
};

class copy_refused : public testing::TestWithParam<copy_case> {};

TEST_P(copy_refused, copies_by_reading_or_fails_whole) {
  std::string why;
  if (!zp_test::strace_can_trace(why)) {
    GTEST_SKIP() << why;
  }
  const copy_case& c = GetParam();
  purge_night night;
  const auto [status, injected] = night.run_under_strace(c.inject);
  ASSERT_TRUE(injected);
  EXPECT_EQ(status, c.status);
  EXPECT_EQ(night.contents("player.dat"), c.purged ? night.purged : night.players);
  EXPECT_EQ(night.contents("player.old"), c.purged ? night.dropped : night.earlier_archive);
  EXPECT_FALSE(file_exists(night.game.file("player.bak")));
  EXPECT_FALSE(file_exists(night.game.file("player.old.tmp")));
}

// Without RENAME_NOREPLACE the archive is set aside by a link and an unlink;
// an unlink that fails takes the link back, so that no second name of the
// archive is left for a later restore to put back again.
TEST(fault, a_restore_that_cannot_remove_the_archives_name_keeps_one_name) {
  std::string why;
  if (!zp_test::strace_can_trace(why)) {
    GTEST_SKIP() << why;
  }
  const purge_night night;
  run_request request;
  request.program = zp_test::strace_program;
  request.arguments = {"-qq",
                       "-o",
                       "/dev/null",
                       "-e",
                       "inject=renameat2:error=EINVAL",
                       "-e",
                       "inject=unlink:error=EIO:when=1",
                       zp_test::dated_program_path(),
                       "--restore"};
  request.directory = night.game.path();
  request.environment = {test_date, "ASAN_OPTIONS=detect_leaks=0"};
  const run_result result = zp_test::run_program(request);

  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "Error renaming player.old: Input/output error\n");
  EXPECT_EQ(night.contents("player.dat"), night.players);
  EXPECT_EQ(night.contents("player.old"), night.earlier_archive);
  EXPECT_FALSE(file_exists(night.game.file("player.old.restoring")));
  EXPECT_FALSE(file_exists(night.game.file("player.restore.tmp")));
}

INSTANTIATE_TEST_SUITE_P(fault, copy_refused, testing::ValuesIn(copy_cases),
                         [](const testing::TestParamInfo<copy_case>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
