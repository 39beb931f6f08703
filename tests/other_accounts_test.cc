// What another local account can do to a night: point root at its files
// through the nightly script or the configuration's path, or hold the run's
// lock or player.dat. Run as root, with accounts that have no password entry.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/process.h"

namespace {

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
// One record of each month: a night in month 5 moves bob and keeps ann, whose 120 stays below the
// stored high of 900.
const std::string april_and_may = player_bytes("bob", 4, 50) + player_bytes("ann", 5, 120);

// Ids no password entry names: the game's account and one unrelated to it.
uid_t unlisted_id(uid_t from) {
  while (getpwuid(from) != nullptr) {
    ++from;
  }
  return from;
}
const uid_t game_account = unlisted_id(4242);
const uid_t other_account = unlisted_id(game_account + 1);

// Setup that fails has to end the test, since a night run on a half-made layout would prove
// nothing. The exception carries the system's reason along with the step.
void check(bool done, const std::string& what) {
  if (!done) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
  }
}

// lchown changes a link itself. With chown, handing a planted link to the game's account would
// hand over root's file behind it. The account's number serves as its group too.
void own(const std::string& path, uid_t user) {
  check(lchown(path.c_str(), user, user) == 0, "lchown " + path);
}

struct stat status_of(const std::string& path) {
  struct stat status;
  check(lstat(path.c_str(), &status) == 0, "lstat " + path);
  return status;
}

// A file replaced by another with the same bytes has a new inode, and one written again in place
// has a new time, so both are noticed. Owner and mode are not compared.
bool same_file_and_times(const struct stat& a, const struct stat& b) {
  return a.st_ino == b.st_ino && a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

std::map<std::string, std::string> files_in(const std::string& root) {
  return zp_test::regular_files_under(root);
}

// A game directory of the game's account on a purge night.
void make_game(const std::string& game) {
  std::filesystem::create_directories(game);
  write_file(game + "/zarko.cfg", configuration("ANSI", "zp_bull.ans", "zp_bull.txt"));
  write_file(game + "/player.dat", april_and_may);
  write_file(game + "/zp_bull.dat", zp_test::alltime_bytes("Old Timer", 900));
  // Set outright so that the umask of whoever runs the tests cannot shut the other accounts out of
  // the directory.
  check(chmod(game.c_str(), 0755) == 0, "chmod " + game);
  // The empty name stands for the directory itself, so it goes to the game's account along with
  // its three files.
  for (const char* name : {"", "/zarko.cfg", "/player.dat", "/zp_bull.dat"}) {
    own(game + name, game_account);
  }
}

// A process of `user` that keeps `path` open, locked with `lock`, until
// the test ends.
class held_open {
 public:
  // The child reports through a pipe once it has the file, and the parent waits for that byte.
  // When the constructor returns, the file is therefore really held, or held() is false.
  held_open(uid_t user, const std::string& path, bool lock) {
    int ready[2];
    check(pipe(ready) == 0, "pipe");
    child_ = fork();
    // If fork fails this throws and the destructor does not run, which matters because kill with
    // -1 would signal every process it may reach.
    check(child_ >= 0, "fork");
    if (child_ == 0) {
      close(ready[0]);
      // The order is fixed: once the user id is given up, the process may no longer change its
      // groups.
      const bool became = setgroups(0, nullptr) == 0 && setgid(user) == 0 && setuid(user) == 0;
      const int fd = became ? open(path.c_str(), O_RDONLY | O_NONBLOCK) : -1;
      const bool held = fd >= 0 && (!lock || flock(fd, LOCK_EX | LOCK_NB) == 0);
      const char byte = held ? 'y' : 'n';
      if (write(ready[1], &byte, 1) != 1 || !held) {
        // _exit leaves without running the exit handlers or flushing the buffers that the child
        // copied from the test program.
        _exit(1);
      }
      for (;;) {
        // pause returns after a handled signal, so it sits in a loop to keep the descriptor open
        // until the parent kills the child.
        pause();
      }
    }
    // With the parent's writing end closed, a child that dies without a word makes the read return
    // 0, and the parent does not wait for ever.
    close(ready[1]);
    char byte = 'n';
    const bool told = read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    held_ = told && byte == 'y';
  }
  ~held_open() {
    // SIGKILL cannot be caught, and the child's end closes its descriptor and so drops the lock.
    // waitpid then clears the dead child away.
    kill(child_, SIGKILL);
    waitpid(child_, nullptr, 0);
  }
  // A copy would kill and wait for the same child a second time, when its number might belong to
  // another process.
  held_open(const held_open&) = delete;
  held_open& operator=(const held_open&) = delete;
  bool held() const {
    return held_;
  }

 private:
  pid_t child_ = -1;
  bool held_ = false;
};

class other_accounts : public testing::Test {
 protected:
  // A skip in SetUp keeps the test's body from running, so the tests below can count on root and
  // setpriv.
  void SetUp() override {
    if (!zp_test::can_run_as_other_accounts()) {
      GTEST_SKIP() << "needs root and setpriv to make other accounts";
    }
  }
};

// The nightly script in `bin` with zp_bull, a copy of the dated program,
// first on its PATH.
std::string install_script(const scratch_directory& bin) {
  const std::string program = bin.file("zp_bull");
  // The script calls zp_bull by name, so the test's program is copied under that name into a
  // folder of its own.
  std::filesystem::copy_file(zp_test::dated_program_path(), program);
  std::string script = read_file(zp_test::source_path("examples/zarko-nightly"));
  const std::string path_line = "PATH=/usr/local/bin:";
  const std::size_t at = script.find(path_line);
  check(at != std::string::npos, "the script's PATH line");
  // Position 5 is right behind "PATH=", so the folder is searched before the system's own. The
  // check above fails the test if the script's line ever changes, as otherwise an installed
  // program could run instead.
  script.insert(at + 5, bin.path() + ":");
  write_file(bin.file("zarko-nightly"), script);
  // The script is also run as the game's account, which has to be able to enter the folder and
  // execute the copy.
  check(chmod(bin.path().c_str(), 0755) == 0 && chmod(program.c_str(), 0755) == 0,
        "chmod " + bin.path());
  return bin.file("zarko-nightly");
}

// Whatever the game's account puts at a name the script or the run may
// use, root's file keeps its bytes and nothing is made outside the game.
TEST_F(other_accounts, the_nightly_script_is_not_turned_against_root) {
  if (zp_test::program_runs_under_emulator()) {
    GTEST_SKIP() << "the script runs zp_bull by name, not through ZP_BULL_TEST_COMMAND_PREFIX";
  }
  const scratch_directory bin;
  const std::string script = install_script(bin);
  const char* const names[] = {"zp_bull.log",
                               "zp_bull.lck",
                               "player.bak",
                               "player.old.tmp",
                               "zp_bull.tmp",
                               "zp_bull.ans",
                               "zp_bull.ans.zp_bull-tmp"};
  enum class planted { link_to_root_file, link_to_nothing, fifo, directory, terminal };
  const planted kinds[] = {planted::link_to_root_file, planted::link_to_nothing, planted::fifo,
                           planted::directory, planted::terminal};
  for (const bool as_root : {true, false}) {
    for (const char* name : names) {
      for (const planted kind : kinds) {
        SCOPED_TRACE(std::string(name) + (as_root ? " as root, " : " as the game, ") +
                     std::to_string(static_cast<int>(kind)));
        const scratch_directory tree;
        check(chmod(tree.path().c_str(), 0755) == 0, "chmod " + tree.path());
        const std::string game = tree.file("game");
        make_game(game);
        // Stands outside the game's directory, belongs to root and is closed to others. Its bytes,
        // inode and times are compared after the night, so even writing the same text back would
        // show.
        const std::string sentinel = tree.file("root-only");
        write_file(sentinel, "root's own\n");
        check(chmod(sentinel.c_str(), 0600) == 0, "chmod " + sentinel);
        const struct stat sentinel_before = status_of(sentinel);
        const std::string at = game + "/" + name;
        switch (kind) {
          case planted::link_to_root_file:
            std::filesystem::create_symlink(sentinel, at);
            break;
          case planted::link_to_nothing:
            // Creating a file through this link would make one called made outside the game's
            // directory, which is looked for afterwards.
            std::filesystem::create_symlink(tree.file("made"), at);
            break;
          case planted::fifo:
            // Opening a FIFO normally waits for the other end, and nobody opens it here. A night
            // that did so would overrun the time limit below.
            check(mkfifo(at.c_str(), 0666) == 0, "mkfifo " + at);
            break;
          case planted::directory:
            std::filesystem::create_directory(at);
            break;
          // /dev/tty: an open that waited on it would hold the night.
          case planted::terminal:
            check(mknod(at.c_str(), S_IFCHR | 0666, makedev(5, 0)) == 0, "mknod " + at);
            break;
        }
        own(at, game_account);

        run_request request;
        request.program = "/bin/sh";
        request.arguments = {script, game, "zarko.cfg"};
        if (!as_root) {
          const std::string account = std::to_string(game_account);
          request.program = "/usr/bin/setpriv";
          // The new words go before the script's path, so setpriv changes the account, drops the
          // extra groups and then starts the same shell with the same arguments.
          request.arguments.insert(
              request.arguments.begin(),
              {"--reuid=" + account, "--regid=" + account, "--clear-groups", "--", "/bin/sh"});
        }
        request.directory = tree.path();
        request.environment = {test_date};
        const auto started = std::chrono::steady_clock::now();
        const run_result result = zp_test::run_program(request);

        // Generous for a night that does not wait on anything, but short enough to catch one stuck
        // on the FIFO or the terminal.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
        EXPECT_EQ(read_file(sentinel), "root's own\n");
        EXPECT_TRUE(same_file_and_times(status_of(sentinel), sentinel_before));
        EXPECT_FALSE(zp_test::file_exists(tree.file("made")));
        EXPECT_EQ(result.err, "");
        // For the other names the night may fail and say so, and its status is not tested. What
        // holds for all of them is that root's file is untouched, nothing is made outside and
        // standard error is empty.
        if (std::strcmp(name, "zp_bull.log") == 0) {
          // Not a name the script uses any more: a good night, said by silence.
          EXPECT_EQ(result.status, 0);
          EXPECT_EQ(result.out, "");
        }
      }
    }
  }
}

// The script's own verdict: nothing on a good night; on a bad one, a failed
// run or an Error line among its messages, everything it said and status 1.
TEST_F(other_accounts, the_nightly_script_reports_a_failed_night_whole) {
  if (zp_test::program_runs_under_emulator()) {
    GTEST_SKIP() << "the script runs zp_bull by name, not through ZP_BULL_TEST_COMMAND_PREFIX";
  }
  struct verdict_case {
    const char* name;
    const char* configuration;
    const char* bulletin;
    std::string first_line;  // of the output, when any
    std::string last_words;
    const char* last_month = nullptr;  // the script's third argument
  };
  const verdict_case cases[] = {
      {"good_night", "zarko.cfg", "zp_bull.ans", "", ""},
      {"failed_run", "missing.cfg", "zp_bull.ans", "zp_bull failed (status 1); its lines follow:\n",
       "missing.cfg does not exist in this directory\n"},
      {"error_line_and_status_0", "zarko.cfg", "no/such/folder.ans",
       "zp_bull completed, but reported an error (status 0); its lines follow:\n",
       "Error opening bulletins to write: no/such/folder.ans: No such file or directory\n"
       "\033[00;37m\n"},
      // The third argument is last month's bulletin, refused like any other.
      {"last_month_refused", "zarko.cfg", "zp_bull.ans",
       "zp_bull completed, but reported an error (status 0); its lines follow:\n",
       "Error opening bulletins to write: zp_bull.ans: the same file as line 7's bulletin\n"
       "\033[00;37m\n",
       "zp_bull.ans"},
  };
  const scratch_directory bin;
  const std::string script = install_script(bin);
  for (const verdict_case& c : cases) {
    SCOPED_TRACE(c.name);
    const scratch_directory tree;
    const std::string game = tree.file("game");
    make_game(game);
    write_file(game + "/zarko.cfg", configuration("ANSI", c.bulletin, ""));
    run_request request{"/bin/sh", {script, game, c.configuration}, tree.path(), {test_date}};
    if (c.last_month != nullptr) {
      request.arguments.push_back(c.last_month);
    }

    const run_result result = zp_test::run_program(request);

    if (c.last_words.empty()) {
      EXPECT_EQ(result.status, 0);
      EXPECT_EQ(result.out, "");
      continue;
    }
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out.substr(0, result.out.find('\n') + 1), c.first_line);
    ASSERT_GE(result.out.size(), c.last_words.size());
    EXPECT_EQ(result.out.substr(result.out.size() - c.last_words.size()), c.last_words);
  }
}

// Root owns the game's directory, and the configuration is reached through
// a folder another account can write. A configuration of root's may have
// root alone write the folders on its way; one of the game's account, that
// account too, whose identity the run then takes.
TEST_F(other_accounts, a_root_run_refuses_a_configuration_behind_a_folder_of_another_account) {
  enum class found {
    root_configuration,
    link_to_a_root_only_file,
    game_configuration,
    unrelated_link_to_a_game_configuration,
  };
  struct path_case {
    const char* name;
    found at_the_path;
    uid_t folder_owner;
    std::string refusal;  // after the folder's name; empty: the night runs
  };
  // The accounts have no password entry, so the program can give no name for them and its messages
  // show their numbers.
  const std::string game_name = std::to_string(game_account);
  const std::string by_the_game = "can be written by " + game_name;
  const std::string only_root = "; let only root write it, or run zp_bull as the game's user\n";
  const std::string root_and_the_game =
      "; let only root and " + game_name + " write it, or run zp_bull as the game's user\n";
  // A configuration of root's, or a link to a file only root reads, allows root alone on the way.
  // One of the game's account allows that account as well, but not an unrelated one, whether it
  // owns the folder or just the link in it.
  const path_case cases[] = {
      {"link_to_a_root_only_file", found::link_to_a_root_only_file, game_account,
       by_the_game + only_root},
      {"configuration_of_root", found::root_configuration, game_account, by_the_game + only_root},
      {"game_configuration_in_an_unrelated_folder", found::game_configuration, other_account,
       "can be written by " + std::to_string(other_account) + root_and_the_game},
      {"unrelated_link_to_a_game_configuration", found::unrelated_link_to_a_game_configuration, 0,
       "holds a symbolic link of " + std::to_string(other_account) + root_and_the_game},
      {"root_folder_and_configuration", found::root_configuration, 0, ""},
      {"game_configuration_in_its_own_folder", found::game_configuration, game_account, ""},
  };
  for (const path_case& c : cases) {
    SCOPED_TRACE(c.name);
    const scratch_directory tree;
    check(chmod(tree.path().c_str(), 0755) == 0, "chmod " + tree.path());
    const std::string game = tree.file("game");
    make_game(game);
    // Nothing to purge or raise: all a night does is write the bulletin.
    write_file(game + "/player.dat", player_bytes("ann", 5, 120));
    // Hands the directory and its data to root again, so the folder the configuration is reached
    // through is what the cases vary.
    for (const char* name : {"", "/player.dat", "/zp_bull.dat"}) {
      own(game + name, 0);
    }
    std::filesystem::remove(game + "/zarko.cfg");
    const std::string folder = tree.file("nodes/1");
    std::filesystem::create_directories(folder);
    check(chmod(folder.c_str(), 0755) == 0, "chmod " + folder);
    own(folder, c.folder_owner);
    const std::string secret = tree.file("secret.cfg");
    // If this file were read and followed, bulletins named leaked would turn up. Its mode keeps it
    // from every account but root.
    write_file(secret, configuration("ANSI", "leaked.ans", "leaked.txt"));
    check(chmod(secret.c_str(), 0600) == 0, "chmod " + secret);
    const std::string configured = folder + "/zarko.cfg";
    if (c.at_the_path == found::link_to_a_root_only_file) {
      std::filesystem::create_symlink(secret, configured);
      own(configured, game_account);
    } else if (c.at_the_path == found::unrelated_link_to_a_game_configuration) {
      const std::string real = tree.file("game.cfg");
      // The path is relative to the game's directory, where the run starts, and leads back to the
      // folder under test. The two runs that succeed use the same path.
      write_file(real, configuration("ANSI", "../nodes/1/zp_bull.ans", ""));
      own(real, game_account);
      std::filesystem::create_symlink(real, configured);
      own(configured, other_account);
    } else {
      write_file(configured, configuration("ANSI", "../nodes/1/zp_bull.ans", ""));
      // The owner of the configuration decides which rule applies to the folders and which account
      // the run takes on.
      own(configured, c.at_the_path == found::game_configuration ? game_account : 0);
    }
    const auto before = files_in(tree.path());

    run_request request{zp_test::dated_program_path(), {"../nodes/1/zarko.cfg"}, game, {test_date}};
    const run_result result = zp_test::run_program(request);

    if (c.refusal.empty()) {
      // Nothing but the opening line feeds and the colour reset: a night that is allowed has no
      // message to give.
      EXPECT_EQ(result.out, banner_output + colour_reset);
      EXPECT_EQ(result.status, 0);
      ASSERT_TRUE(zp_test::file_exists(folder + "/zp_bull.ans"));
      // The new bulletin's owner shows whose identity the run took: the game's account for its own
      // configuration, root for root's.
      EXPECT_EQ(status_of(folder + "/zp_bull.ans").st_uid,
                c.at_the_path == found::game_configuration ? game_account : 0);
      continue;
    }
    // The message keeps the "/../" of the path as it was given and resolves just the directory the
    // run started in, so the expected text is built in the same way.
    const std::string place = std::filesystem::canonical(game).string() + "/../nodes/1";
    EXPECT_EQ(result.out,
              banner_output + "Error: " + place + ", on the configuration's path, " + c.refusal);
    EXPECT_EQ(result.status, 1);
    // A refusal has to come before any work, so no regular file in the whole tree may be new, gone
    // or different.
    EXPECT_EQ(files_in(tree.path()), before);
    EXPECT_FALSE(zp_test::file_exists(game + "/zp_bull.lck"));
  }
}

// Run as root in the game's directory, which then runs as the game's account.
run_result night_as_root(const std::string& game, const std::string& wait_seconds = "1") {
  // The wait is set through the environment so that a night that has to give up does so after
  // about a second.
  run_request request{zp_test::dated_program_path(),
                      {"zarko.cfg"},
                      game,
                      {test_date, "ZP_BULL_TEST_WAIT_SECONDS=" + wait_seconds}};
  return zp_test::run_program(request);
}

// An unrelated account can lock the directory but not the run's lock, and
// what it holds open of player.dat is told as its doing, not the game's.
TEST_F(other_accounts, cannot_stop_the_night) {
  struct hold_case {
    const char* name;
    uid_t holder;
    const char* held;  // in the game's directory
    bool lock;
    mode_t player_mode;
    std::string message;
    // Also tells the rest of the outcome. A purged night ends with status 0 and makes player.old;
    // one put off ends with status 1 and makes none, yet both write their two bulletins.
    bool purged;
  };
  const hold_case cases[] = {
      {"unrelated_account_locks_the_directory", other_account, ".", true, 0644, "", true},
      {"unrelated_account_reads_player_dat", other_account, "player.dat", false, 0644,
       "player.dat is open in another program (the game, or any account that may read it); it "
       "will be purged on a night no one has it open; chmod o-r player.dat keeps other accounts "
       "out\n",
       false},
      {"the_game_keeps_its_own_player_dat_open", game_account, "player.dat", false, 0600,
       "player.dat is in use by the game; it will be purged on a night no one has it open\n",
       false},
  };
  for (const hold_case& c : cases) {
    SCOPED_TRACE(c.name);
    const scratch_directory tree;
    check(chmod(tree.path().c_str(), 0755) == 0, "chmod " + tree.path());
    const std::string game = tree.file("game");
    make_game(game);
    // With 0644 an unrelated account can read the file, so the message leaves open who has it and
    // suggests a chmod. With 0600 that is ruled out and the message names the game.
    check(chmod((game + "/player.dat").c_str(), c.player_mode) == 0, "chmod player.dat");
    // Declared after the tree, so it is destroyed first: the holder is gone before its directory
    // is removed.
    const held_open holder(c.holder, game + "/" + c.held, c.lock);
    ASSERT_TRUE(holder.held());

    const auto started = std::chrono::steady_clock::now();
    // The night that should not be held up gets a wait of 10 seconds and must finish within 5. If
    // it waited for the directory's lock, it would go over.
    const run_result result = night_as_root(game, c.purged ? "10" : "1");

    EXPECT_EQ(result.out, banner_output + c.message + colour_reset);
    EXPECT_EQ(result.status, c.purged ? 0 : 1);
    EXPECT_EQ(zp_test::file_exists(game + "/player.old"), c.purged);
    EXPECT_TRUE(zp_test::file_exists(game + "/zp_bull.ans"));
    EXPECT_TRUE(zp_test::file_exists(game + "/zp_bull.txt"));
    if (c.purged) {
      EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    }
  }
}

// A game of the game's account in `tree`, with its lock file made already.
std::string make_game_with_lock(const scratch_directory& tree, uid_t owner, mode_t mode) {
  check(chmod(tree.path().c_str(), 0755) == 0, "chmod " + tree.path());
  const std::string game = tree.file("game");
  make_game(game);
  const std::string lock = game + "/zp_bull.lck";
  write_file(lock, "");
  own(lock, owner);
  check(chmod(lock.c_str(), mode) == 0, "chmod " + lock);
  return game;
}

// A night of `runner` with the one group `group`, or of root (0).
run_result night_of(uid_t runner, gid_t group, const std::string& game,
                    const std::string& wait_seconds) {
  if (runner == 0) {
    return night_as_root(game, wait_seconds);
  }
  const scratch_directory bin;
  run_request request = zp_test::as_account(bin, runner, group, {"zarko.cfg"});
  request.directory = game;
  request.environment = {test_date, "ZP_BULL_TEST_WAIT_SECONDS=" + wait_seconds};
  return zp_test::run_program(request);
}

// A lock file the run cannot trust is not used, and nothing is done.
TEST_F(other_accounts, a_lock_file_of_the_wrong_account_stops_the_run) {
  struct lock_case {
    const char* name;
    uid_t lock_owner;
    mode_t lock_mode;
    uid_t runner;  // 0: root, who becomes the game's account
    std::string message;
  };
  const std::string game_name = std::to_string(game_account);
  const lock_case cases[] = {
      {"left_by_root", 0, 0600, 0,
       "zp_bull.lck belongs to root; this run is " + game_name +
           ", the owner of the game's directory: chown " + game_name + " zp_bull.lck\n"},
      {"of_an_unrelated_account_for_anyone", other_account, 0644, 0,
       "zp_bull.lck belongs to " + std::to_string(other_account) + "; this run is " + game_name +
           ", the owner of the game's directory: chown " + game_name + " zp_bull.lck\n"},
      {"the_games_own_and_an_outsider_runs", game_account, 0660, other_account,
       "zp_bull.lck belongs to " + game_name + "; run zp_bull as " + game_name +
           " or as one of its group\n"},
  };
  for (const lock_case& c : cases) {
    SCOPED_TRACE(c.name);
    const scratch_directory tree;
    const std::string game = make_game_with_lock(tree, c.lock_owner, c.lock_mode);
    const auto before = files_in(game);

    const run_result result = night_of(c.runner, c.runner, game, "1");

    EXPECT_EQ(result.out, banner_output + c.message + colour_reset);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(files_in(game), before);
  }
}

// A lock file any account could open, held since then by one outside the
// game's group: the night cannot name who may hold it, so it names fuser.
// Its owner's run has set it back to 0660 first; a member of its group
// cannot, and says who can.
TEST_F(other_accounts, a_lock_file_open_to_any_account_is_held_by_one) {
  struct open_lock_case {
    const char* name;
    uid_t runner;  // 0: root, who becomes the game's account, the lock's owner
    std::string reason;
    mode_t mode_after;
  };
  const uid_t group_member = unlisted_id(other_account + 1);
  const open_lock_case cases[] = {
      {"its_owner_runs", 0, "its mode let any account open it (now 0660)", 0660},
      {"a_member_of_its_group_runs", group_member,
       "its mode lets any account open it (a run as its owner sets it to 0660)", 0664},
  };
  for (const open_lock_case& c : cases) {
    SCOPED_TRACE(c.name);
    const scratch_directory tree;
    const std::string game = make_game_with_lock(tree, game_account, 0664);
    const std::string lock = game + "/zp_bull.lck";
    const held_open holder(other_account, lock, true);
    ASSERT_TRUE(holder.held());
    const auto before = files_in(game);

    const run_result result = night_of(c.runner, game_account, game, "0");

    EXPECT_EQ(result.out, banner_output + "Error locking zp_bull.lck: held for 0 seconds; " +
                              c.reason + ": fuser -v zp_bull.lck names the holder\n" +
                              colour_reset);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(files_in(game), before);
    EXPECT_EQ(status_of(lock).st_mode & 07777, c.mode_after);
  }
}

}  // namespace
