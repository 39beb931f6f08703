// No configuration line, run as root or planted link may destroy, overwrite
// or disclose a file: through the real program, one row per way in.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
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

const char* const test_date = "ZP_BULL_TEST_DATE=2024-05-15";
const std::string banner_output = "\n\n\n\n";
const std::string colour_reset = "\033[00;37m\n";
// A bulletin refused, by its path as configured.
std::string cannot_create(const std::string& path, const std::string& reason) {
  return "Error opening bulletins to write: " + path + ": " + reason + "\n";
}
const std::string game_file = "is a game file";
const char* const setpriv_path = "/usr/bin/setpriv";
constexpr uid_t nobody = 65534;

// A month that changes nothing: every player is of May and the all-time
// record is already higher, so that whatever changes is a bulletin's doing.
const std::string may_players = player_bytes("ann", 5, 120) + player_bytes("cyd", 5, 300);
const std::string high_alltime = alltime_bytes("Old Timer", 900);
// With an April player the purge also writes player.old.
const std::string april_and_may = player_bytes("bob", 4, 50) + may_players;

std::string ran_through(const std::string& messages) {
  return banner_output + messages + colour_reset;
}

void make_game(const scratch_directory& game, const std::string& main_path,
               const std::string& plain_path, const std::string& players = may_players) {
  write_file(game.file("zarko.cfg"), configuration("ANSI", main_path, plain_path));
  write_file(game.file("player.dat"), players);
  write_file(game.file("zp_bull.dat"), high_alltime);
}

std::map<std::string, std::string> files_in(const scratch_directory& game) {
  return zp_test::regular_files_under(game.path());
}

// Every layout starts with the title's indent; no game file does.
bool is_a_bulletin(const std::string& bytes) {
  return !bytes.empty() && bytes[0] == ' ';
}

void set_mode(const std::string& path, mode_t mode) {
  if (chmod(path.c_str(), mode) != 0) {
    throw std::runtime_error("chmod " + path);
  }
}

void own_all(const scratch_directory& game, uid_t user, gid_t group) {
  if (lchown(game.path().c_str(), user, group) != 0) {
    throw std::runtime_error("lchown " + game.path());
  }
  for (const auto& entry : std::filesystem::recursive_directory_iterator(game.path())) {
    if (lchown(entry.path().c_str(), user, group) != 0) {
      throw std::runtime_error("lchown " + entry.path().string());
    }
  }
}

run_result run_in(const scratch_directory& game, const std::string& argument = "zarko.cfg",
                  std::vector<std::string> environment = {}) {
  run_request request;
  request.program = zp_test::dated_program_path();
  request.arguments = {argument};
  request.directory = game.path();
  request.environment = std::move(environment);
  request.environment.push_back(test_date);
  return zp_test::run_program(request);
}

// A file the bulletin path leads to, and what sets it up beside the game.
struct game_file_target {
  const char* name;
  std::string path;
  void (*prepare)(const scratch_directory& game);
};

void PrintTo(const game_file_target& target, std::ostream* out) {
  *out << target.name;
}

void nothing(const scratch_directory&) {}

const game_file_target game_file_targets[] = {
    {"player_file", "player.dat", nothing},
    {"player_file_upper_case", "PLAYER.DAT", nothing},
    {"lock_file", "zp_bull.lck", nothing},
    {"alltime_file", "zp_bull.dat", nothing},
    {"alltime_file_missing", "zp_bull.dat",
     [](const scratch_directory& game) { std::filesystem::remove(game.file("zp_bull.dat")); }},
    {"alltime_file_other_case_missing", "Zp_Bull.Dat",
     [](const scratch_directory& game) { std::filesystem::remove(game.file("zp_bull.dat")); }},
    {"archive", "player.old",
     [](const scratch_directory& game) { write_file(game.file("player.old"), "april's"); }},
    {"archive_missing", "player.old", nothing},
    {"player_temporary", "player.bak", nothing},
    {"archive_temporary", "player.old.tmp", nothing},
    {"alltime_temporary", "zp_bull.tmp", nothing},
    {"previous_archive", "player.old.prev", nothing},
    {"previous_archive_other_case", "PLAYER.OLD.PREV", nothing},
    {"previous_archive_through_a_link", "sub/prev",
     [](const scratch_directory& game) {
       std::filesystem::create_directory(game.file("sub"));
       std::filesystem::create_symlink("../player.old.prev", game.file("sub/prev"));
     }},
    {"restore_temporary", "player.restore.tmp", nothing},
    {"restore_set_aside_archive", "Player.Old.Restoring", nothing},
    {"configuration", "zarko.cfg", nothing},
    {"configuration_other_case", "ZARKO.CFG", nothing},
    {"through_a_folder", "sub/../player.dat",
     [](const scratch_directory& game) { std::filesystem::create_directory(game.file("sub")); }},
    {"through_a_link", "sub/link",
     [](const scratch_directory& game) {
       std::filesystem::create_directory(game.file("sub"));
       std::filesystem::create_symlink("../player.dat", game.file("sub/link"));
     }},
    {"hard_link_elsewhere", "sub/hard",
     [](const scratch_directory& game) {
       std::filesystem::create_directory(game.file("sub"));
       std::filesystem::create_hard_link(game.file("zp_bull.dat"), game.file("sub/hard"));
     }},
    {"configuration_hard_link", "sub/cfg",
     [](const scratch_directory& game) {
       std::filesystem::create_directory(game.file("sub"));
       std::filesystem::create_hard_link(game.file("zarko.cfg"), game.file("sub/cfg"));
     }},
};

// What a run leaves must be what it found, but for the one good bulletin and
// for zp_bull.dat where it was missing, which the run writes as a record.
void expect_only_the_good_bulletin(const std::map<std::string, std::string>& before,
                                   const std::map<std::string, std::string>& after,
                                   const std::string& good) {
  EXPECT_TRUE(after.count(good) == 1 && is_a_bulletin(after.at(good))) << good << " not written";
  for (const auto& [name, bytes] : after) {
    if (name == good) {
      continue;
    }
    const auto found = before.find(name);
    if (found != before.end()) {
      EXPECT_TRUE(found->second == bytes) << name << " changed";
    } else {
      EXPECT_TRUE(name == "zp_bull.dat" && !is_a_bulletin(bytes)) << name << " made";
    }
  }
  for (const auto& [name, bytes] : before) {
    EXPECT_EQ(after.count(name), 1u) << name << " is gone";
  }
}

class bulletin_at_a_game_file : public testing::TestWithParam<std::tuple<game_file_target, bool>> {
};

TEST_P(bulletin_at_a_game_file, is_refused_and_the_run_goes_on) {
  const auto& [target, on_plain_line] = GetParam();
  scratch_directory game;
  const std::string good = on_plain_line ? "zp_bull.ans" : "zp_bull.txt";
  make_game(game, on_plain_line ? good : target.path, on_plain_line ? target.path : good);
  target.prepare(game);
  const auto before = files_in(game);

  const run_result result = run_in(game);

  EXPECT_EQ(result.out, ran_through(cannot_create(target.path, game_file)));
  EXPECT_EQ(result.status, 0);
  expect_only_the_good_bulletin(before, files_in(game), good);
}

INSTANTIATE_TEST_SUITE_P(paths, bulletin_at_a_game_file,
                         testing::Combine(testing::ValuesIn(game_file_targets), testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "_as_plain" : "_as_main");
                         });

// A line 7 of 127 characters or more spills into line 8, and the plain
// copy's path is then the rest of it.
TEST(bulletin_at_a_game_file, spilled_from_a_long_line) {
  scratch_directory game;
  const std::string main_path = std::string(123, 'a') + ".ans";
  ASSERT_EQ(main_path.size(), 127u);
  make_game(game, main_path + "player.dat", "ignored.txt");
  const auto before = files_in(game);

  const run_result result = run_in(game);

  EXPECT_EQ(result.out, ran_through(cannot_create("player.dat", game_file)));
  EXPECT_EQ(result.status, 0);
  expect_only_the_good_bulletin(before, files_in(game), main_path);
  EXPECT_FALSE(zp_test::file_exists(game.file("ignored.txt")));
}

// player.dat pointing at a temporary's name, which holds the players: the
// leftover is not removed, and nothing else changes either.
struct linked_temporary_case {
  const char* temporary;
  std::string output;
};

void PrintTo(const linked_temporary_case& c, std::ostream* out) {
  *out << c.temporary;
}

const linked_temporary_case linked_temporary_cases[] = {
    {"player.bak", "Error creating player.bak: it is the same file as player.dat\n"},
    {"player.old.tmp", "Error creating player.old.tmp: it is the same file as player.dat\n"},
    {"zp_bull.tmp", "Error reading player.dat: is a symbolic link\n"},
};

class player_file_linked_to_a_temporary : public testing::TestWithParam<linked_temporary_case> {};

TEST_P(player_file_linked_to_a_temporary, removes_nothing) {
  const linked_temporary_case& c = GetParam();
  scratch_directory game;
  make_game(game, "zp_bull.ans", "zp_bull.txt", april_and_may);
  std::filesystem::rename(game.file("player.dat"), game.file(c.temporary));
  std::filesystem::create_symlink(c.temporary, game.file("player.dat"));
  const auto before = files_in(game);

  const run_result result = run_in(game);

  EXPECT_EQ(result.out, ran_through(c.output));
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(files_in(game), before);
  EXPECT_EQ(std::filesystem::read_symlink(game.file("player.dat")), c.temporary);
}

INSTANTIATE_TEST_SUITE_P(names, player_file_linked_to_a_temporary,
                         testing::ValuesIn(linked_temporary_cases), [](const auto& info) {
                           std::string name = info.param.temporary;
                           std::replace(name.begin(), name.end(), '.', '_');
                           return name;
                         });

// A leftover that is another game file than its own under a second name.
TEST(leftover_temporary, that_is_another_game_file_stops_the_run) {
  scratch_directory game;
  make_game(game, "zp_bull.ans", "zp_bull.txt", april_and_may);
  std::filesystem::create_hard_link(game.file("player.dat"), game.file("zp_bull.tmp"));
  write_file(game.file("Player.Old"), "april's");
  std::filesystem::create_hard_link(game.file("Player.Old"), game.file("player.old.tmp"));
  std::filesystem::create_hard_link(game.file("zarko.cfg"), game.file("player.bak"));
  const auto before = files_in(game);

  const run_result result = run_in(game);

  EXPECT_EQ(result.out,
            ran_through("Error creating player.bak: it is the same file as zarko.cfg\n"));
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(files_in(game), before);
}

// CI runs as root; the rows that need a user other than root say so when
// they cannot have one.
bool running_as_root() {
  return geteuid() == 0;
}

// A copy of the program that any user can run, whatever the checkout's
// permissions.
class program_for_anyone {
 public:
  program_for_anyone() {
    path_ = bin_.file("zp_bull_dated");
    std::filesystem::copy_file(zp_test::dated_program_path(), path_);
    set_mode(bin_.path(), 0755);
    set_mode(path_, 0755);
  }
  run_result run_as(uid_t user, const scratch_directory& game, const std::string& argument) const {
    run_request request;
    request.program = setpriv_path;
    request.arguments = {"--reuid=" + std::to_string(user),
                         "--regid=" + std::to_string(user),
                         "--clear-groups",
                         "--",
                         path_,
                         argument};
    request.directory = game.path();
    request.environment = {test_date};
    return zp_test::run_program(request);
  }

 private:
  scratch_directory bin_;
  std::string path_;
};

// The configuration never holds the run: neither a FIFO nor a device is read.
TEST(configuration_special_file, fifo_is_not_waited_on) {
  scratch_directory game;
  make_game(game, "zp_bull.ans", "zp_bull.txt");
  ASSERT_EQ(mkfifo(game.file("fifo.cfg").c_str(), 0644), 0);
  const run_result result = run_in(game, "fifo.cfg");
  EXPECT_EQ(result.out, banner_output + "Error opening fifo.cfg for reading");
  EXPECT_EQ(result.status, 1);
  EXPECT_FALSE(zp_test::file_exists(game.file("zp_bull.ans")));
}

// As root, /dev/zero is root's and writable by all, which a root run refuses
// on its own; in a directory of the game's user the run is that user's.
TEST(configuration_special_file, device_is_not_read) {
  scratch_directory game;
  make_game(game, "zp_bull.ans", "zp_bull.txt");
  if (running_as_root()) {
    own_all(game, nobody, nobody);
  }
  const run_result result = run_in(game, "/dev/zero");
  EXPECT_EQ(result.out, banner_output + "Error opening /dev/zero for reading");
  EXPECT_EQ(result.status, 1);
  EXPECT_FALSE(zp_test::file_exists(game.file("zp_bull.ans")));
}

// Another program holds a lease on the configuration (a file server, say)
// for `hold`, then lets go: the run waits for it as for the game's files.
pid_t lease_configuration(const std::string& path, std::chrono::milliseconds hold) {
  int ready[2];
  if (pipe(ready) != 0) {
    throw std::runtime_error("pipe");
  }
  const pid_t child = fork();
  if (child == 0) {
    // The lease break is told by SIGIO, which would end the holder.
    signal(SIGIO, SIG_IGN);
    const int fd = open(path.c_str(), O_RDWR);
    const bool held = fd >= 0 && fcntl(fd, F_SETLEASE, F_WRLCK) == 0;
    if (write(ready[1], held ? "y" : "n", 1) != 1) {
      _exit(1);
    }
    std::this_thread::sleep_for(hold);
    _exit(fcntl(fd, F_SETLEASE, F_UNLCK) == 0 ? 0 : 1);
  }
  close(ready[1]);
  char held = 'n';
  if (read(ready[0], &held, 1) != 1 || held != 'y') {
    throw std::runtime_error("cannot take a lease on " + path);
  }
  close(ready[0]);
  return child;
}

TEST(configuration_under_a_lease, is_waited_for) {
  struct lease_case {
    const char* name;
    int hold_ms;
    const char* wait_seconds;
    std::string output;
    int status;
  };
  const lease_case cases[] = {
      {"let_go_soon", 300, "ZP_BULL_TEST_WAIT_SECONDS=10", ran_through(""), 0},
      {"held_past_the_wait", 2500, "ZP_BULL_TEST_WAIT_SECONDS=1",
       banner_output + "Error opening zarko.cfg for reading", 1},
  };
  for (const lease_case& c : cases) {
    SCOPED_TRACE(c.name);
    scratch_directory game;
    make_game(game, "zp_bull.ans", "zp_bull.txt");
    const pid_t holder =
        lease_configuration(game.file("zarko.cfg"), std::chrono::milliseconds(c.hold_ms));
    const run_result result = run_in(game, "zarko.cfg", {c.wait_seconds});
    int holder_status = 0;
    waitpid(holder, &holder_status, 0);
    EXPECT_EQ(result.out, c.output);
    EXPECT_EQ(result.status, c.status);
  }
}

// A lease held past the wait ends the run when the wait is over, not later.
TEST(configuration_under_a_lease, is_waited_for_no_longer_than_the_wait) {
  scratch_directory game;
  make_game(game, "zp_bull.ans", "zp_bull.txt");
  const pid_t holder = lease_configuration(game.file("zarko.cfg"), std::chrono::seconds(6));
  const auto started = std::chrono::steady_clock::now();
  const run_result result = run_in(game, "zarko.cfg", {"ZP_BULL_TEST_WAIT_SECONDS=2"});
  const auto waited = std::chrono::steady_clock::now() - started;
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);

  EXPECT_EQ(result.out, banner_output + "Error opening zarko.cfg for reading");
  EXPECT_EQ(result.status, 1);
  EXPECT_GE(waited, std::chrono::seconds(2));
  EXPECT_LT(waited, std::chrono::milliseconds(3500)) << "the run waited past its two seconds";
}

std::string directory_name(const scratch_directory& game) {
  return std::filesystem::canonical(game.path()).string();
}

TEST(game_directory_lock, held_by_another_run) {
  scratch_directory game;
  make_game(game, "zp_bull.ans", "zp_bull.txt", april_and_may);
  const int lock = open(game.file("zp_bull.lck").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0660);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_EX), 0);
  const auto before = files_in(game);

  const run_result result = run_in(game, "zarko.cfg", {"ZP_BULL_TEST_WAIT_SECONDS=0"});
  close(lock);

  const passwd* self = getpwuid(geteuid());
  ASSERT_NE(self, nullptr);
  const std::string who = self->pw_uid == 0
                              ? "root or of its group"
                              : std::string(self->pw_name) + ", of its group or of root";
  EXPECT_EQ(
      result.out,
      ran_through("Error locking zp_bull.lck: held for 0 seconds by a process of " + who + "\n"));
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(files_in(game), before);
}

// Its owner may enter it but neither write nor list it, so it can be locked
// neither by a lock file nor as a directory.
// The shipped program, without the test build's seams, waits the 10
// seconds its messages and the manual page promise.
TEST(game_directory_lock, the_shipped_program_waits_ten_seconds) {
  scratch_directory game;
  make_game(game, "zp_bull.ans", "zp_bull.txt", april_and_may);
  const int lock = open(game.file("zp_bull.lck").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0660);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_EX), 0);
  run_request request;
  request.program = zp_test::program_path();
  request.arguments = {"zarko.cfg"};
  request.directory = game.path();
  const run_result result = zp_test::run_program(request);
  close(lock);
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.out.find("Error locking zp_bull.lck: held for 10 seconds by a process of "),
            std::string::npos)
      << result.out;
}

TEST(game_directory_lock, directory_that_cannot_be_opened) {
  scratch_directory game;
  make_game(game, "zp_bull.ans", "zp_bull.txt", april_and_may);
  // Each game file there: the lock is told before any of them is looked at.
  write_file(game.file("player.old"), may_players);
  const auto before = files_in(game);
  const program_for_anyone program;
  if (running_as_root()) {
    own_all(game, nobody, nobody);
  }
  set_mode(game.path(), 0111);
  const run_result result =
      running_as_root() ? program.run_as(nobody, game, "zarko.cfg") : run_in(game);
  set_mode(game.path(), 0700);

  EXPECT_EQ(result.out, ran_through("Error locking " + directory_name(game) + ": " +
                                    std::strerror(EACCES) + "\n"));
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(files_in(game), before);
}

// The rest need root: a run started as root in various directories.
class run_started_as_root : public testing::Test {
 protected:
  void SetUp() override {
    if (!running_as_root()) {
      GTEST_SKIP() << "needs root, to start a run as root";
    }
  }
};

uid_t owner_of(const std::string& path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0 ? status.st_uid : static_cast<uid_t>(-1);
}

gid_t group_of(const std::string& path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0 ? status.st_gid : static_cast<gid_t>(-1);
}

// The game's account links a bulletin to a file only root may write.
TEST_F(run_started_as_root, writes_nothing_through_a_planted_link_in_the_games_directory) {
  scratch_directory secrets;
  write_file(secrets.file("profile"), "root's own\n");
  scratch_directory game;
  make_game(game, "zp_bull.ans", "zp_bull.txt", april_and_may);
  std::filesystem::create_symlink(secrets.file("profile"), game.file("zp_bull.txt"));
  own_all(game, nobody, nobody);

  const run_result result = run_in(game);

  EXPECT_EQ(result.out, ran_through(cannot_create("zp_bull.txt", std::strerror(EACCES))));
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(read_file(secrets.file("profile")), "root's own\n");
  EXPECT_TRUE(is_a_bulletin(read_file(game.file("zp_bull.ans"))));
}

// Everything the run makes belongs to the game's user: daemon, from the
// password database, and an id without an entry, with the directory's group.
TEST_F(run_started_as_root, files_it_makes_belong_to_the_games_user) {
  const passwd* daemon = getpwnam("daemon");
  uid_t unlisted = 4242;
  while (getpwuid(unlisted) != nullptr) {
    ++unlisted;
  }
  struct owner_case {
    const char* name;
    uid_t user;
    gid_t group;
  };
  std::vector<owner_case> cases = {{"unlisted", unlisted, unlisted + 1}};
  if (daemon != nullptr) {
    cases.push_back({"daemon", daemon->pw_uid, daemon->pw_gid});
  }
  for (const owner_case& c : cases) {
    SCOPED_TRACE(c.name);
    scratch_directory game;
    make_game(game, "zp_bull.ans", "zp_bull.txt", april_and_may);
    std::filesystem::remove(game.file("zp_bull.dat"));
    own_all(game, c.user, c.group);

    const run_result result = run_in(game);

    EXPECT_EQ(result.out, ran_through(""));
    EXPECT_EQ(result.status, 0);
    for (const char* made :
         {"player.dat", "player.old", "zp_bull.dat", "zp_bull.ans", "zp_bull.txt"}) {
      EXPECT_EQ(owner_of(game.file(made)), c.user) << made;
      EXPECT_EQ(group_of(game.file(made)), c.group) << made;
    }
  }
}

// Root started with a supplementary group takes the game's account, which
// has no password entry, with none of root's groups: a folder only that
// group may write takes no bulletin.
TEST_F(run_started_as_root, keeps_none_of_roots_groups_for_an_unlisted_account) {
  if (access(setpriv_path, X_OK) != 0) {
    GTEST_SKIP() << "needs setpriv to start root with a supplementary group";
  }
  uid_t unlisted = 4242;
  while (getpwuid(unlisted) != nullptr) {
    ++unlisted;
  }
  constexpr gid_t roots_group = 4545;
  scratch_directory game;
  make_game(game, "roots/zp_bull.ans", "zp_bull.txt", april_and_may);
  own_all(game, unlisted, unlisted);
  std::filesystem::create_directory(game.file("roots"));
  ASSERT_EQ(chown(game.file("roots").c_str(), 0, roots_group), 0);
  set_mode(game.file("roots"), 0770);

  run_request request;
  request.program = setpriv_path;
  request.arguments = {"--groups=" + std::to_string(roots_group), "--",
                       zp_test::dated_program_path(), "zarko.cfg"};
  request.directory = game.path();
  request.environment = {test_date};
  const run_result result = zp_test::run_program(request);

  EXPECT_EQ(result.out, ran_through(cannot_create("roots/zp_bull.ans", std::strerror(EACCES))));
  EXPECT_EQ(result.status, 0);
  EXPECT_FALSE(zp_test::file_exists(game.file("roots/zp_bull.ans")));
}

// Root's directory, or root's configuration, that others may write: another
// account could choose what root writes, so nothing is done.
TEST_F(run_started_as_root, refuses_what_others_can_write) {
  struct unsafe_case {
    const char* name;
    const char* loosened;  // "." or the configuration
    mode_t mode;
    bool restore;  // zp_bull --restore, which shows no banner
  };
  const unsafe_case cases[] = {
      {"directory_for_all", ".", 0777, false},
      {"directory_for_the_group", ".", 0770, false},
      {"configuration_for_all", "zarko.cfg", 0666, false},
      {"configuration_for_the_group", "zarko.cfg", 0660, false},
      {"directory_for_all_restored", ".", 0777, true},
  };
  for (const unsafe_case& c : cases) {
    SCOPED_TRACE(c.name);
    scratch_directory game;
    make_game(game, "zp_bull.ans", "zp_bull.txt", april_and_may);
    write_file(game.file("player.old"), player_bytes("dee", 4, 70));
    set_mode(game.file(c.loosened), c.mode);
    const auto before = files_in(game);

    const run_result result = run_in(game, c.restore ? "--restore" : "zarko.cfg");

    const std::string named =
        std::strcmp(c.loosened, ".") == 0 ? directory_name(game) : std::string(c.loosened);
    EXPECT_EQ(result.out, (c.restore ? "" : banner_output) + "Error: " + named +
                              " is owned by root and writable by others; make it the game's "
                              "own, or run zp_bull as the game's user\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(files_in(game), before);
  }
}

// A run that stays root follows only root's links, in any part of the path.
TEST_F(run_started_as_root, follows_only_links_root_owns) {
  struct link_case {
    const char* name;
    std::string path;
    const char* link;
    bool written;
  };
  const link_case cases[] = {
      {"root_link_to_a_file", "linked.txt", "linked.txt", true},
      {"others_link_to_a_file", "linked.txt", "linked.txt", false},
      {"others_link_to_a_folder", "folder/zp_bull.txt", "folder", false},
  };
  for (const link_case& c : cases) {
    SCOPED_TRACE(c.name);
    scratch_directory game;
    make_game(game, "zp_bull.ans", c.path);
    std::filesystem::create_directory(game.file("real"));
    write_file(game.file("real/zp_bull.txt"), "kept\n");
    std::filesystem::create_symlink(std::string(c.link) == "folder" ? "real" : "real/zp_bull.txt",
                                    game.file(c.link));
    if (std::string(c.name).rfind("others", 0) == 0) {
      ASSERT_EQ(lchown(game.file(c.link).c_str(), nobody, nobody), 0);
    }

    const run_result result = run_in(game);

    EXPECT_EQ(result.out,
              ran_through(
                  c.written ? "" : cannot_create(c.path, "is a symbolic link not owned by root")));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(is_a_bulletin(read_file(game.file("real/zp_bull.txt"))), c.written);
    EXPECT_TRUE(is_a_bulletin(read_file(game.file("zp_bull.ans"))));
  }
}

}  // namespace
