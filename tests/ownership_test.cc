// A replaced game file keeps its owner, group and mode, so the game can go on
// writing it; a run that cannot give it them leaves the file as it is.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <ostream>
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

// The game's account has no name, so it is shown by number; the one who runs
// zp_bull by mistake is nobody, in the game's group nogroup.
constexpr uid_t game_account = 65533;
// Account and group numbers are separate spaces: game_account and other_group are both 65533, and
// nobody and game_group both 65534, without having anything to do with each other.
constexpr uid_t nobody = 65534;
constexpr gid_t game_group = 65534;
constexpr gid_t other_group = 65533;

// The tests run with the date 2024-05-03, so april (month 4) is a record to purge and may (month
// 5) one to keep. A purge that goes through leaves may in player.dat and april in player.old.
const std::string april = player_bytes("april", 4, 900);
const std::string may = player_bytes("may", 5, 120);
// Ends the expected output of the runs that make bulletins, after any messages. The --restore run
// is expected to print its message without it.
const std::string colour_reset = "\033[00;37m\n";

// Uses lstat, so a symbolic link put in a file's place would show its own owner and mode, not its
// target's. It throws on a missing file, so no check can go on with an unfilled struct.
struct stat status_of(const std::string& path) {
  struct stat status;
  if (lstat(path.c_str(), &status) != 0) {
    throw std::runtime_error("lstat " + path);
  }
  return status;
}

// The mode is set last because chown may clear the set-user-ID and set-group-ID bits. chmod also
// ignores the umask, so the file ends with exactly the mode asked for.
void set_owner(const std::string& path, uid_t owner, gid_t group, mode_t mode) {
  if (chown(path.c_str(), owner, group) != 0 || chmod(path.c_str(), mode) != 0) {
    throw std::runtime_error("chown " + path);
  }
}

// One way in which ownership stops the run, with the one line it must print about it. hand_out is
// called once the files exist and the directory is the game account's, so it can override any
// owner set before.
struct owner_case {
  const char* name;
  std::vector<std::string> arguments;
  std::function<void(const scratch_directory&)> hand_out;  // owners of the files
  std::string message;
  bool bulletins;  // made from this month's records
};

void PrintTo(const owner_case& c, std::ostream* out) {
  *out << c.name;
}

// Each file is writable by all, so only its owner keeps the run from it.
void own_all(const scratch_directory& game, uid_t owner, gid_t group) {
  // Files that a test did not write are skipped, so a test with only player.dat in place can call
  // this too.
  for (const char* name : {"player.dat", "player.old", "zp_bull.dat"}) {
    if (file_exists(game.file(name))) {
      set_owner(game.file(name), owner, group, 0666);
    }
  }
}

// The run is nobody's in group 65534 in each row, so what differs is whose files it meets. The
// advice in the message follows from that: run as the owner, or chown the file when root has it.
const owner_case owner_cases[] = {
    {"player_dat_of_the_game_account",
     {"zarko.cfg"},
     [](const scratch_directory& game) { own_all(game, game_account, game_group); },
     "player.dat belongs to 65533; run zp_bull as 65533 to purge it\n",
     true},
    {"player_old_of_the_game_account",
     {"zarko.cfg"},
     [](const scratch_directory& game) {
       // Everything is the run's own but the archive. player.dat alone would pass, so this row
       // shows that player.old is checked before player.dat is changed.
       own_all(game, nobody, game_group);
       set_owner(game.file("player.old"), game_account, game_group, 0666);
     },
     "player.old belongs to 65533; run zp_bull as 65533 to purge it\n",
     true},
    {"owner_not_in_the_files_group",
     {"zarko.cfg"},
     [](const scratch_directory& game) {
       // The owner is the run's own account, but a process that is not root can give a file only a
       // group it is in, and this run is in 65534 alone. A replacement could not get group 65533
       // back, so the run must refuse although the message names its own account.
       own_all(game, nobody, game_group);
       set_owner(game.file("player.dat"), nobody, other_group, 0666);
     },
     "player.dat belongs to nobody; run zp_bull as nobody to purge it\n",
     true},
    // Left by a run as root before runs kept owners.
    {"root_file_in_the_game_accounts_directory",
     {"zarko.cfg"},
     [](const scratch_directory& game) {
       // The 65533 in the advice can only come from the directory's owner: the other data files
       // are nobody's and zarko.cfg is still root's, as the test wrote it.
       own_all(game, nobody, game_group);
       set_owner(game.file("player.dat"), 0, game_group, 0666);
     },
     "player.dat belongs to root; chown 65533 player.dat\n",
     true},
    {"restore_over_the_game_accounts_file",
     {"--restore"},
     [](const scratch_directory& game) { own_all(game, game_account, game_group); },
     "player.dat belongs to 65533; run zp_bull as 65533 to restore it\n",
     false},
};

// The parameterized tests run as the suite files/not_the_owner, so the plain TESTs further down
// that use the name not_the_owner form a suite of their own and do not use this class.
class not_the_owner : public testing::TestWithParam<owner_case> {};

// Runs the program as nobody over each row's files, then checks the message, that player.dat and
// player.old are as they were, and that the bulletins were still made where the row says so.
TEST_P(not_the_owner, leaves_the_file_and_says_whose_it_is) {
  const owner_case& c = GetParam();
  if (!zp_test::can_run_as_other_accounts()) {
    GTEST_SKIP() << "needs root and setpriv to run as another account";
  }
  // The program's copy goes in a directory of its own, so the game's directory holds only what the
  // game and the run put there.
  scratch_directory bin;
  scratch_directory game;
  write_file(game.file("zarko.cfg"), configuration("ANSI", "zp_bull.ans", "zp_bull.txt"));
  write_file(game.file("player.dat"), april + may);
  write_file(game.file("player.old"), player_bytes("march", 3, 5));
  // The record of 2000 is above both april's 900 and may's 120, so zp_bull.dat needs no update and
  // its owner adds no second message.
  write_file(game.file("zp_bull.dat"), alltime_bytes("holder", 2000));
  // With 0777 and no sticky bit, nobody may create, rename and remove files here. A refusal must
  // therefore come from the program's look at the files' owners, not from a failed system call on
  // the directory.
  set_owner(game.path(), game_account, game_group, 0777);
  c.hand_out(game);
  // Taken after hand_out and just before the run; its inode number is compared below.
  const struct stat before = status_of(game.file("player.dat"));

  run_request request = zp_test::as_account(bin, nobody, game_group, c.arguments);
  request.directory = game.path();
  request.environment = {"ZP_BULL_TEST_DATE=2024-05-03"};
  const run_result result = zp_test::run_program(request);

  EXPECT_EQ(result.status, 1);
  // A run for bulletins prints four newlines before the message and the colour reset after it; a
  // restore prints the message alone.
  EXPECT_EQ(result.out, c.bulletins ? "\n\n\n\n" + c.message + colour_reset : c.message);
  // The refusal has to come before the run announces a purge.
  EXPECT_EQ(result.err.find("Purging:"), std::string::npos);
  EXPECT_EQ(read_file(game.file("player.dat")), april + may);
  // Equal bytes would also result from writing a copy and renaming it over the file. An equal
  // inode shows that the file itself is still there.
  EXPECT_EQ(status_of(game.file("player.dat")).st_ino, before.st_ino);
  EXPECT_EQ(read_file(game.file("player.old")), player_bytes("march", 3, 5));
  EXPECT_FALSE(file_exists(game.file("player.bak")));
  EXPECT_FALSE(file_exists(game.file("player.old.tmp")));
  EXPECT_FALSE(file_exists(game.file("player.restore.tmp")));
  if (c.bulletins) {
    // april's record is still in player.dat here and, with 900 against 120, would lead the list.
    // Its absence shows that the bulletin picks records by month and does not rely on the purge
    // having removed the old ones.
    const std::string bulletin = read_file(game.file("zp_bull.txt"));
    EXPECT_NE(bulletin.find("may"), std::string::npos);
    EXPECT_EQ(bulletin.find("april"), std::string::npos);
  }
}

// The row's name becomes the last part of the test's name, so names must be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(files, not_the_owner, testing::ValuesIn(owner_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// zp_bull.dat of another account stays; the bulletins show the record that
// would have been saved.
TEST(not_the_owner, keeps_zp_bull_dat_and_shows_the_raised_record) {
  if (!zp_test::can_run_as_other_accounts()) {
    GTEST_SKIP() << "needs root and setpriv to run as another account";
  }
  scratch_directory bin;
  scratch_directory game;
  write_file(game.file("zarko.cfg"), configuration("ANSI", "zp_bull.ans", "zp_bull.txt"));
  // With this month's record alone there is nothing to purge, so the one message left to expect is
  // that about zp_bull.dat.
  write_file(game.file("player.dat"), may);
  // may's 120 beats the stored 100, so the run has a new record to save and meets the owner check.
  write_file(game.file("zp_bull.dat"), alltime_bytes("holder", 100));
  set_owner(game.path(), game_account, game_group, 0777);
  own_all(game, nobody, game_group);
  // Must follow own_all, which has just given this file to nobody.
  set_owner(game.file("zp_bull.dat"), game_account, game_group, 0666);

  run_request request = zp_test::as_account(bin, nobody, game_group, {"zarko.cfg"});
  request.directory = game.path();
  request.environment = {"ZP_BULL_TEST_DATE=2024-05-03"};
  const run_result result = zp_test::run_program(request);

  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(
      result.out,
      "\n\n\n\nzp_bull.dat belongs to 65533; run zp_bull as 65533 to update it\n" + colour_reset);
  EXPECT_EQ(read_file(game.file("zp_bull.dat")), alltime_bytes("holder", 100));
  EXPECT_FALSE(file_exists(game.file("zp_bull.tmp")));
  // The file still says holder and 100, so the 120 shown here can only come from the record the
  // run raised in memory.
  EXPECT_NE(read_file(game.file("zp_bull.txt")).find("ALL TIME HIGH SCORE: may   120"),
            std::string::npos);
}

// A bulletin whose group the run may not give its replacement: that group's
// bits go to the run's group only as far as others had them.
TEST(not_the_owner, a_bulletin_in_a_group_the_run_is_not_in) {
  if (!zp_test::can_run_as_other_accounts()) {
    GTEST_SKIP() << "needs root and setpriv to run as another account";
  }
  scratch_directory bin;
  scratch_directory game;
  write_file(game.file("zarko.cfg"), configuration("ANSI", "zp_bull.ans", "zp_bull.txt"));
  write_file(game.file("player.dat"), may);
  // The old bulletin has to exist, because its mode is what the replacement's mode is worked out
  // from.
  write_file(game.file("zp_bull.txt"), "an old bulletin\r\n");
  set_owner(game.path(), game_account, game_group, 0777);
  own_all(game, nobody, game_group);
  // A foreign group stops a purge of player.dat, as in the row owner_not_in_the_files_group, but a
  // bulletin is replaced all the same and only loses the group.
  set_owner(game.file("zp_bull.txt"), nobody, other_group, 0664);

  run_request request = zp_test::as_account(bin, nobody, game_group, {"zarko.cfg"});
  request.directory = game.path();
  request.environment = {"ZP_BULL_TEST_DATE=2024-05-03"};
  const run_result result = zp_test::run_program(request);

  ASSERT_EQ(result.status, 0) << result.out;
  const struct stat status = status_of(game.file("zp_bull.txt"));
  // The old text does not contain this name, so finding it proves that the bulletin was replaced
  // and the checks below look at the new file.
  ASSERT_NE(read_file(game.file("zp_bull.txt")).find("may"), std::string::npos);
  EXPECT_EQ(status.st_uid, nobody);
  EXPECT_EQ(status.st_gid, game_group);
  // From 0664 the owner keeps 6 and others keep 4. The group bits 6 now go to group 65534, whose
  // members had only the others' 4 before, so they become 6 & 4 = 4 and the mode is 0644.
  EXPECT_EQ(status.st_mode & 07777, 0644u);
}

// A run as an account with no password entry, a group of its own and two
// supplementary groups, over files of its own in each of its groups, of
// another account, and beside another account's leftover.
constexpr uid_t sysop = 4242;
constexpr gid_t sysop_group = 4242;
constexpr gid_t first_extra_group = 4343;
constexpr gid_t second_extra_group = 4444;
// The same number as first_extra_group. Being in group 4343 must not give the run any claim to the
// files of account 4343.
constexpr uid_t someone_else = 4343;
// The name under which a new zp_bull.ans is prepared. A file already there stands in the way of
// the next run.
const char* const bulletin_leftover = "zp_bull.ans.zp_bull-tmp";

// files_owner and files_group go to the three data files; the directory, configuration and
// bulletin are sysop's in each row. messages holds whole lines, each with its newline, or is empty
// when the run has nothing to say.
struct account_case {
  const char* name;
  uid_t files_owner;
  gid_t files_group;
  bool leftover_of_someone_else;
  std::string messages;
  int status;
};

void PrintTo(const account_case& c, std::ostream* out) {
  *out << c.name;
}

// The first three rows use each group of the run in turn; the last supplementary one shows that
// the check does not stop at the first. In the fourth only the owner is foreign. In the fifth the
// bulletin cannot be written, yet the exit status stays 0 and the purge goes on.
const account_case account_cases[] = {
    {"own_files_of_its_group", sysop, sysop_group, false, "", 0},
    {"own_files_of_its_first_supplementary_group", sysop, first_extra_group, false, "", 0},
    {"own_files_of_its_last_supplementary_group", sysop, second_extra_group, false, "", 0},
    {"another_accounts_files", someone_else, sysop_group, false,
     "player.dat belongs to 4343; run zp_bull as 4343 to purge it\n"
     "zp_bull.dat belongs to 4343; run zp_bull as 4343 to update it\n",
     1},
    {"another_accounts_leftover_beside_a_bulletin", sysop, sysop_group, true,
     "Error opening bulletins to write: zp_bull.ans: not this user's file to remove: "
     "zp_bull.ans.zp_bull-tmp\n",
     0},
};

class non_root_run : public testing::TestWithParam<account_case> {};

TEST_P(non_root_run, replaces_only_what_it_may_keep_as_it_was) {
  const account_case& c = GetParam();
  if (!zp_test::can_run_as_other_accounts()) {
    GTEST_SKIP() << "needs root and setpriv to run as another account";
  }
  scratch_directory bin;
  scratch_directory game;
  write_file(game.file("zarko.cfg"), configuration("ANSI", "zp_bull.ans", ""));
  write_file(game.file("player.dat"), april + may);
  write_file(game.file("player.old"), player_bytes("march", 3, 5));
  write_file(game.file("zp_bull.dat"), alltime_bytes("holder", 100));
  write_file(game.file("zp_bull.ans"), "last night's bulletin");
  // As owner of the directory, sysop may remove any entry in it, whoever owns the file. Leaving
  // someone else's leftover alone is thus the program's own decision.
  set_owner(game.path(), sysop, sysop_group, 0755);
  set_owner(game.file("zarko.cfg"), sysop, sysop_group, 0644);
  // The set-group-ID bit too, which a change of owner would clear.
  set_owner(game.file("zp_bull.ans"), sysop, sysop_group, 02644);
  // Others get no access, but the group may read and write. In the row another_accounts_files the
  // run can therefore still read the records through sysop_group, and only the owner keeps it from
  // replacing them.
  for (const char* name : {"player.dat", "player.old", "zp_bull.dat"}) {
    set_owner(game.file(name), c.files_owner, c.files_group, 02660);
  }
  if (c.leftover_of_someone_else) {
    write_file(game.file(bulletin_leftover), "someone's");
    // someone_else also serves as the group, 4343, which is one of the run's own groups. The owner
    // alone makes the leftover foreign.
    set_owner(game.file(bulletin_leftover), someone_else, someone_else, 0644);
  }

  run_request request = zp_test::as_account(bin, sysop, sysop_group,
                                            {first_extra_group, second_extra_group}, {"zarko.cfg"});
  request.directory = game.path();
  request.environment = {"ZP_BULL_TEST_DATE=2024-05-03"};
  const run_result result = zp_test::run_program(request);

  EXPECT_EQ(result.out, "\n\n\n\n" + c.messages + colour_reset);
  EXPECT_EQ(result.status, c.status);
  // True for the leftover row as well: its data files are sysop's, so they must be purged and
  // updated even though the bulletin is not written.
  const bool own = c.files_owner == sysop;
  EXPECT_EQ(read_file(game.file("player.dat")), own ? may : april + may);
  EXPECT_EQ(read_file(game.file("player.old")), own ? april : player_bytes("march", 3, 5));
  // The new holder's name and its NUL over the front of the old one.
  EXPECT_EQ(read_file(game.file("zp_bull.dat")),
            own ? alltime_bytes(std::string("may\0er", 6), 120) : alltime_bytes("holder", 100));
  // Holds in both directions: a replaced file must have got back the owner, group and mode of the
  // old one, and a refused file must not have lost them.
  for (const char* name : {"player.dat", "player.old", "zp_bull.dat"}) {
    const struct stat status = status_of(game.file(name));
    EXPECT_EQ(status.st_uid, c.files_owner) << name;
    EXPECT_EQ(status.st_gid, c.files_group) << name;
    EXPECT_EQ(status.st_mode & 07777, 02660u) << name;
  }
  // Neither the leftover nor the bulletin it blocks may change. Otherwise the bulletin must be
  // new, with the set-group-ID bit of the old one, and its temporary file gone.
  if (c.leftover_of_someone_else) {
    EXPECT_EQ(read_file(game.file(bulletin_leftover)), "someone's");
    EXPECT_EQ(status_of(game.file(bulletin_leftover)).st_uid, someone_else);
    EXPECT_EQ(read_file(game.file("zp_bull.ans")), "last night's bulletin");
  } else {
    EXPECT_NE(read_file(game.file("zp_bull.ans")).find("Top Ten"), std::string::npos);
    EXPECT_EQ(status_of(game.file("zp_bull.ans")).st_mode & 07777, 02644u);
    EXPECT_FALSE(file_exists(game.file(bulletin_leftover)));
  }
  for (const char* temporary : {"player.bak", "player.old.tmp", "zp_bull.tmp"}) {
    EXPECT_FALSE(file_exists(game.file(temporary))) << temporary;
  }
}

INSTANTIATE_TEST_SUITE_P(accounts, non_root_run, testing::ValuesIn(account_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A run as root purges the game account's files and leaves them the game's:
// each replacement has its file's owner, group and mode, and a first archive
// those of player.dat.
TEST(root_run, keeps_each_files_owner_group_and_mode) {
  // setpriv is not needed here, as the program runs as root itself; only the chown calls of the
  // test need the privilege.
  if (geteuid() != 0) {
    GTEST_SKIP() << "only root can hand files to another account";
  }
  // Each pass has a fresh directory, so the archive made in the first cannot be found by the
  // second.
  for (const bool archive_there : {false, true}) {
    SCOPED_TRACE(archive_there ? "player.old there" : "first archive");
    scratch_directory game;
    write_file(game.file("zarko.cfg"), configuration("ANSI", "zp_bull.ans", ""));
    write_file(game.file("player.dat"), april + may);
    write_file(game.file("zp_bull.dat"), alltime_bytes("holder", 100));
    // The files differ in owner, group or mode (0640, 0604 and, for the archive, 0660), so a
    // replacement that took its attributes from the wrong file would show.
    set_owner(game.file("player.dat"), game_account, game_group, 0640);
    set_owner(game.file("zp_bull.dat"), nobody, other_group, 0604);
    if (archive_there) {
      write_file(game.file("player.old"), player_bytes("march", 3, 5));
      set_owner(game.file("player.old"), nobody, game_group, 0660);
    }

    // The directory and zarko.cfg stay root's, so there is no other owner for the run to become,
    // unlike in advice_names_the_account_it_became.
    run_request request;
    request.program = zp_test::dated_program_path();
    request.arguments = {"zarko.cfg"};
    request.directory = game.path();
    request.environment = {"ZP_BULL_TEST_DATE=2024-05-03"};
    const run_result result = zp_test::run_program(request);

    // Assertions end the test when nothing was replaced, since the owners checked below would then
    // be those the test itself had set.
    ASSERT_EQ(result.status, 0) << result.out;
    ASSERT_EQ(read_file(game.file("player.dat")), may);
    ASSERT_EQ(read_file(game.file("player.old")), april);
    ASSERT_EQ(read_file(game.file("zp_bull.dat")).substr(0, 3), "may");
    struct expected_owner {
      const char* file;
      uid_t owner;
      gid_t group;
      mode_t mode;
    };
    // With no archive there, player.old takes 65533, 65534 and 0640 from player.dat. With one
    // there, it keeps its own 65534, 65534 and 0660, though its content is now april.
    for (const expected_owner& e :
         {expected_owner{"player.dat", game_account, game_group, 0640},
          archive_there ? expected_owner{"player.old", nobody, game_group, 0660}
                        : expected_owner{"player.old", game_account, game_group, 0640},
          expected_owner{"zp_bull.dat", nobody, other_group, 0604}}) {
      const struct stat status = status_of(game.file(e.file));
      EXPECT_EQ(status.st_uid, e.owner) << e.file;
      EXPECT_EQ(status.st_gid, e.group) << e.file;
      EXPECT_EQ(status.st_mode & 07777, e.mode) << e.file;
    }
  }
}

// A run started as root that became another account cannot change root's
// files, and running as root again would not help: it says whom it became,
// and why, and what to chown.
TEST(root_run, advice_names_the_account_it_became) {
  if (!zp_test::can_run_as_other_accounts()) {
    GTEST_SKIP() << "needs root to hand files to another account";
  }
  // because names the thing whose owner the run became, and or_else is the second way out that the
  // message offers, empty when there is none.
  struct identity_case {
    const char* name;
    uid_t directory_owner;  // root's: the configuration's owner is taken
    std::string because;
    std::string or_else;
  };
  // zarko.cfg is the game account's in both rows, so the run becomes 65533 either way. The
  // directory's owner comes first; the configuration's is used when the directory is root's.
  const identity_case cases[] = {
      {"owner_of_the_configuration", 0, "zarko.cfg", ", or chown root zarko.cfg"},
      {"owner_of_the_directory", game_account, "the game's directory", ""},
  };
  for (const identity_case& c : cases) {
    SCOPED_TRACE(c.name);
    scratch_directory game;
    write_file(game.file("zarko.cfg"),
               configuration("ANSI", "board/zp_bull.ans", "board/zp_bull.txt"));
    write_file(game.file("player.dat"), april + may);
    write_file(game.file("zp_bull.dat"), alltime_bytes("holder", 100));
    // The bulletins go in a directory of the game account, because in the first row the game's
    // directory is root's with 0755 and the run, once it is 65533, could not create files there.
    std::filesystem::create_directory(game.file("board"));
    set_owner(game.path(), c.directory_owner, game_group, 0755);
    set_owner(game.file("board"), game_account, game_group, 0755);
    set_owner(game.file("zarko.cfg"), game_account, game_group, 0644);
    // Mode 0666 lets 65533 read and write these files, so root's ownership is the only obstacle.
    for (const char* name : {"player.dat", "zp_bull.dat"}) {
      set_owner(game.file(name), 0, 0, 0666);
    }

    // The program is started directly, without setpriv, so that it begins as root and changes
    // account by itself.
    run_request request{zp_test::dated_program_path(),
                        {"zarko.cfg"},
                        game.path(),
                        {"ZP_BULL_TEST_DATE=2024-05-03"}};
    const run_result result = zp_test::run_program(request);

    // In the first row the line for player.dat reads "player.dat belongs to root; this run is
    // 65533, the owner of zarko.cfg: chown 65533 player.dat, or chown root zarko.cfg".
    const std::string run_is = "belongs to root; this run is 65533, the owner of " + c.because;
    EXPECT_EQ(result.out, "\n\n\n\nplayer.dat " + run_is + ": chown 65533 player.dat" + c.or_else +
                              "\nzp_bull.dat " + run_is + ": chown 65533 zp_bull.dat" + c.or_else +
                              "\n" + colour_reset);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(read_file(game.file("player.dat")), april + may);
    EXPECT_EQ(read_file(game.file("zp_bull.dat")), alltime_bytes("holder", 100));
  }
}

}  // namespace
