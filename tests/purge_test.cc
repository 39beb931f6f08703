/*
 * Checks that a purge cuts a player file down to one month's records, and that the file
 * replacement steps can be undone and stay private. The purge tests lay out files under relative
 * names, call purge_other_months for a chosen month and compare what is left on disk: bytes,
 * names, modes, and in one test the month's ranking too. Every such call passes the same stop
 * state and flag, so the files and the month are what varies. The last two tests drive
 * durable_replace directly, one through seal and exchange, the other through commit.
 */
#include <gtest/gtest.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "files/durable_replace.h"
#include "scores/records.h"
#include "tests/inside_scratch_directory.h"
#include "tests/process.h"

namespace {

using zp_test::player_bytes;

zp::run_date date_in_month(int month) {
  return zp::run_date{3, month, 2024, 5};
}

// Records of every month, 0 to 13 and beyond, repeated past the size of the
// program's read and write blocks; `kept` receives those of `month`.
std::string many_months(int month, std::string& kept) {
  // Both edges of the calendar, 0 and 13, are in the list, and 0x0105, whose low byte is 5: a
  // comparison of the low byte alone would take it for May.
  const int months[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 0x0105, 0xFFFF};
  std::string file;
  // 6000 rounds of 16 months give 96,000 records, or 3,840,000 bytes, of which one record in each
  // round goes to `kept`. The round number in the name and score makes a lost or reordered record
  // show up.
  for (int i = 0; i < 6000; ++i) {
    for (const int m : months) {
      const std::string record = player_bytes("p" + std::to_string(i), m, i, m * 7 + i);
      file += record;
      if (m == month) {
        kept += record;
      }
    }
  }
  return file;
}

// `before` and `after` are whole file contents. `name` becomes part of a test name, so it must be
// unique in the table and hold just letters, digits and underscores.
struct purge_case {
  const char* name;
  int month;
  std::string before;
  std::string after;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// purge_case. Without it a failure would print the struct's raw bytes.
void PrintTo(const purge_case& c, std::ostream* out) {
  *out << c.name;
}

// In the part-record case 44 bytes go in, one record and the four of "part", and 40 come out. In
// the order case the two identical b records must both survive, so equal records may not be
// merged.
const purge_case purge_cases[] = {
    {"new_month_empties_the_file", 6, player_bytes("may1", 5, 10) + player_bytes("may2", 5, 20),
     ""},
    {"months_outside_1_to_12_are_dropped", 5,
     player_bytes("zero", 0, 1) + player_bytes("may", 5, 2) + player_bytes("thirteen", 13, 3) +
         player_bytes("high_byte", 0x0105, 4) + player_bytes("all_ones", 0xFFFF, 5),
     player_bytes("may", 5, 2)},
    {"trailing_part_record_is_dropped", 5, player_bytes("may", 5, 2) + "part",
     player_bytes("may", 5, 2)},
    // Records of the same month of earlier years look alike, so they all stay.
    {"order_and_game_bytes_are_kept", 12,
     player_bytes("b", 12, 9, 0xBEEF) + player_bytes("nov", 11, 1) +
         player_bytes("a", 12, -4, 0x0102) + player_bytes("b", 12, 9, 0xBEEF),
     player_bytes("b", 12, 9, 0xBEEF) + player_bytes("a", 12, -4, 0x0102) +
         player_bytes("b", 12, 9, 0xBEEF)},
    {"nothing_to_drop", 1, player_bytes("x", 1, 1) + player_bytes("y", 1, 2),
     player_bytes("x", 1, 1) + player_bytes("y", 1, 2)},
};

class purge_run : public testing::TestWithParam<purge_case> {
 protected:
  zp_test::inside_scratch_directory directory;
  zp::month_summary month;
};

TEST_P(purge_run, leaves_only_the_current_month) {
  zp_test::write_file("player.dat", GetParam().before);
  zp::file_error error{};
  ASSERT_TRUE(zp::purge_other_months(zp_test::listed_here(), date_in_month(GetParam().month),
                                     zp::stop_state::settled, false, month, error))
      << error.file;
  const std::string after = zp_test::read_file("player.dat");
  EXPECT_EQ(after, GetParam().after);
  // A successful purge leaves no backup behind, even when there was nothing to drop.
  EXPECT_FALSE(zp_test::file_exists("player.bak"));
}

INSTANTIATE_TEST_SUITE_P(files, purge_run, testing::ValuesIn(purge_cases),
                         [](const auto& info) { return std::string(info.param.name); });

class purge : public testing::Test {
 protected:
  zp_test::inside_scratch_directory directory;
  zp::month_summary month;
};

TEST_F(purge, large_mixed_file_keeps_exactly_its_month) {
  std::string kept;
  zp_test::write_file("player.dat", many_months(6, kept));
  zp::file_error error{};
  ASSERT_TRUE(zp::purge_other_months(zp_test::listed_here(), date_in_month(6),
                                     zp::stop_state::settled, false, month, error))
      << error.file;
  const std::string after = zp_test::read_file("player.dat");
  // The size comes first because a wrong length then fails with two numbers, against an expected
  // 240,000, where the next check can only say false.
  ASSERT_EQ(after.size(), kept.size());
  EXPECT_TRUE(after == kept);  // too long to print on a mismatch
}

// Alternate months at random and scores with many ties, over several of the
// program's blocks: the archive gets exactly the dropped records, and the top
// ten what offering every kept record in turn would give.
TEST_F(purge, large_split_file_archives_the_rest_and_ranks_the_month) {
  std::string file;
  std::string kept;
  std::string dropped;
  zp::top_ten expected;
  zp::start_top_ten(expected);
  unsigned random = 7;
  for (int i = 0; i < 20000; ++i) {
    // Unsigned arithmetic wraps, so the fixed seed gives the same file on every run. The first
    // step from 7 gives 3429651764: shifted by 16 that is 52332, a multiple of 3, so p0 falls in
    // May; shifted by 8 it is 13397077, which leaves 33 modulo 101, so its score is -17.
    random = random * 1103515245u + 12345u;
    const int m = (random >> 16) % 3 == 0 ? 5 : 6;
    // The cast comes before the subtraction, as an unsigned remainder below 50 would wrap instead
    // of going negative. Scores run from -50 to 50.
    const int score = static_cast<int>((random >> 8) % 101) - 50;
    const std::string record = player_bytes("p" + std::to_string(i), m, score, i);
    file += record;
    (m == 6 ? kept : dropped) += record;
    if (m == 6) {
      zp::player_record bytes;
      std::memcpy(bytes.bytes, record.data(), zp::record_size);
      zp::offer_to_top_ten(expected, bytes);
    }
  }
  // Sorted after the last offer, since the slots are compared by position below.
  zp::sort_top_ten(expected, expected.n);
  zp_test::write_file("player.dat", file);
  zp::file_error error{};
  ASSERT_TRUE(zp::purge_other_months(zp_test::listed_here(), date_in_month(6),
                                     zp::stop_state::settled, false, month, error))
      << error.file;
  EXPECT_TRUE(zp_test::read_file("player.dat") == kept);
  EXPECT_TRUE(zp_test::read_file("player.old") == dropped);
  ASSERT_EQ(month.table.n, expected.n);
  // Slots count from 1. The names are all different, so they show which of several equal scores
  // won a place, and in what order.
  for (int slot = 1; slot <= expected.n; ++slot) {
    EXPECT_STREQ(month.table.slot[slot].name, expected.slot[slot].name) << "slot " << slot;
    EXPECT_EQ(month.table.slot[slot].score, expected.slot[slot].score) << "slot " << slot;
  }
}

TEST_F(purge, a_left_over_backup_gives_way_to_a_new_one) {
  // Far longer than the 80-byte player file: if the old backup were reused without being cut
  // short, B bytes would follow the new record.
  zp_test::write_file("player.bak", std::string(4000, 'B'));
  zp_test::write_file("player.dat", player_bytes("apr", 4, 1) + player_bytes("may", 5, 2));
  zp::file_error error{};
  ASSERT_TRUE(zp::purge_other_months(zp_test::listed_here(), date_in_month(5),
                                     zp::stop_state::settled, false, month, error));
  EXPECT_EQ(zp_test::read_file("player.dat"), player_bytes("may", 5, 2));
  EXPECT_FALSE(zp_test::file_exists("player.bak"));
}

TEST_F(purge, missing_player_file_creates_nothing) {
  zp::file_error error{};
  // A missing player file counts as success, not as an error.
  ASSERT_TRUE(zp::purge_other_months(zp_test::listed_here(), date_in_month(5),
                                     zp::stop_state::settled, false, month, error));
  EXPECT_FALSE(zp_test::file_exists("player.dat"));
  EXPECT_FALSE(zp_test::file_exists("player.bak"));
}

TEST_F(purge, directory_in_its_place_is_an_error_and_is_left_alone) {
  ASSERT_EQ(mkdir("player.dat", 0755), 0);
  zp_test::write_file("player.dat/keep", "inside");
  zp::file_error error{};
  EXPECT_FALSE(zp::purge_other_months(zp_test::listed_here(), date_in_month(5),
                                      zp::stop_state::settled, false, month, error));
  // The error carries the step, the file and the errno value. The checks after it show that the
  // purge gave up without touching the directory or leaving a backup.
  EXPECT_STREQ(error.action, "reading");
  EXPECT_STREQ(error.file, "player.dat");
  EXPECT_EQ(error.code, EISDIR);
  EXPECT_EQ(zp_test::read_file("player.dat/keep"), "inside");
  EXPECT_FALSE(zp_test::file_exists("player.bak"));
}

// A DOS-era game writes PLAYER.DAT; it is purged under that name, and no
// lower-case player.dat appears beside it.
TEST_F(purge, capitalised_name_is_purged_in_place) {
  zp_test::write_file("PLAYER.DAT", player_bytes("apr", 4, 1) + player_bytes("may", 5, 2));
  zp::file_error error{};
  ASSERT_TRUE(zp::purge_other_months(zp_test::listed_here(), date_in_month(5),
                                     zp::stop_state::settled, false, month, error));
  EXPECT_EQ(zp_test::read_file("PLAYER.DAT"), player_bytes("may", 5, 2));
  EXPECT_EQ(zp_test::read_file("PLAYER.OLD"), player_bytes("apr", 4, 1));
  // These checks need a case-sensitive file system; on a case-blind one player.dat would find
  // PLAYER.DAT.
  EXPECT_FALSE(zp_test::file_exists("player.dat"));
  EXPECT_FALSE(zp_test::file_exists("player.old"));
  EXPECT_FALSE(zp_test::file_exists("player.bak"));
}

// The archive takes the data file's spelling, or the spelling of the one
// already there, so that a case-blind game never sees two of them; a
// message about it names that spelling.
TEST_F(purge, archive_is_spelled_like_the_data_file) {
  struct spelling_case {
    const char* player_file;
    std::vector<std::string> archives_there;
    const char* archive;
  };
  // With no archive there, case carries over letter by letter, in the extension too: DaT gives
  // OlD. An archive already there overrides that. With two there and neither spelled PLAYER.OLD,
  // the last row expects Player.Old, the first of them in byte order.
  const spelling_case cases[] = {
      {"Player.Dat", {}, "Player.Old"},
      {"PLAYER.DAT", {}, "PLAYER.OLD"},
      {"player.DaT", {}, "player.OlD"},
      {"player.dat", {"PLAYER.OLD"}, "PLAYER.OLD"},
      {"Player.Dat", {"player.old"}, "player.old"},
      {"PLAYER.DAT", {"player.OLD", "Player.Old"}, "Player.Old"},
  };
  // Clears whatever the current directory is, so it may run only while that is the scratch
  // directory.
  const auto empty_directory = [] {
    for (const auto& entry : std::filesystem::directory_iterator(".")) {
      std::filesystem::remove(entry.path());
    }
  };
  for (const spelling_case& c : cases) {
    SCOPED_TRACE(c.player_file);
    empty_directory();
    zp_test::write_file(c.player_file, player_bytes("apr", 4, 1) + player_bytes("may", 5, 2));
    for (const std::string& archive : c.archives_there) {
      zp_test::write_file(archive, "older");
    }
    zp::file_error error{};
    ASSERT_TRUE(zp::purge_other_months(zp_test::listed_here(), date_in_month(5),
                                       zp::stop_state::settled, false, month, error))
        << error.file;
    // The archive is replaced, not extended: leftover "older" text would fail here.
    EXPECT_EQ(zp_test::read_file(c.archive), player_bytes("apr", 4, 1));
    std::size_t archives = 0;
    for (const auto& entry : std::filesystem::directory_iterator(".")) {
      archives += strcasecmp(entry.path().filename().c_str(), "player.old") == 0 ? 1 : 0;
    }
    // One archive is expected where none or one was there, and two where two were: the purge
    // neither adds a spelling nor deletes the spare one.
    EXPECT_EQ(archives, std::max<std::size_t>(1, c.archives_there.size()));
  }
  empty_directory();
  // The only record is from April, so a purge for May has something to archive and must deal with
  // the link.
  zp_test::write_file("Player.Dat", player_bytes("apr", 4, 1));
  // The link dangles, so a check that followed it would see no archive. The purge has to fail and
  // name the link as it is spelled.
  std::filesystem::create_symlink("elsewhere", "Player.Old");
  zp::file_error error{};
  EXPECT_FALSE(zp::purge_other_months(zp_test::listed_here(), date_in_month(5),
                                      zp::stop_state::settled, false, month, error));
  EXPECT_STREQ(error.file, "Player.Old");
}

// The game has to go on writing the file the purge puts in its place.
TEST_F(purge, file_mode_is_kept) {
  // chmod sets the mode after the write, so the umask plays no part in it. A file newly created
  // under the common umask 022 would lose the group write bit of 0664.
  for (const int mode : {0600, 0640, 0664}) {
    zp_test::write_file("player.dat", player_bytes("apr", 4, 1) + player_bytes("may", 5, 2));
    ASSERT_EQ(chmod("player.dat", static_cast<mode_t>(mode)), 0);
    zp::file_error error{};
    ASSERT_TRUE(zp::purge_other_months(zp_test::listed_here(), date_in_month(5),
                                       zp::stop_state::settled, false, month, error));
    EXPECT_EQ(zp_test::file_mode("player.dat"), mode);
  }
}

}  // namespace

namespace {

// What a purge that gives way after player.old took its new contents relies
// on: exchanged once, the names swap; exchanged again, the previous archive
// is back and the new file goes; kept, the previous one goes.
TEST(archive_exchange, can_be_undone_until_it_is_kept) {
  for (const bool undone : {true, false}) {
    SCOPED_TRACE(undone ? "undone" : "kept");
    zp_test::inside_scratch_directory directory;
    zp_test::write_file("player.old", "last month's");
    unsigned char buffer[64];
    zp::durable_replace replace;
    zp::file_error error{};
    ASSERT_TRUE(zp::begin_replace(replace, zp_test::listed_here(), "player.old.tmp", "player.old",
                                  nullptr, buffer, sizeof buffer, error));
    ASSERT_TRUE(zp::replace_write(replace, "this month's", 12, error));
    // Sealed before the exchange, so that player.old changes from one complete text to the other.
    ASSERT_TRUE(zp::seal_replace(replace, error));
    ASSERT_EQ(zp::exchange_with_target(replace, error), zp::exchange_result::exchanged);
    EXPECT_EQ(zp_test::read_file("player.old"), "this month's");
    EXPECT_EQ(zp_test::read_file("player.old.tmp"), "last month's");
    if (undone) {
      ASSERT_EQ(zp::exchange_with_target(replace, error), zp::exchange_result::exchanged);
    } else {
      zp::remove_replaced(replace);
    }
    // Runs on both paths and must leave player.old alone. After an undo the temporary name holds
    // the new text, which has to go.
    zp::abandon_replace(replace);
    EXPECT_EQ(zp_test::read_file("player.old"), undone ? "last month's" : "this month's");
    EXPECT_FALSE(zp_test::file_exists("player.old.tmp"));
  }
}

}  // namespace

namespace {

// Until its last byte is written, no one but this run may read a
// replacement, whatever the mode it will have.
TEST(replacement, is_private_until_sealed) {
  zp_test::inside_scratch_directory directory;
  zp_test::write_file("player.dat", "old");
  ASSERT_EQ(chmod("player.dat", 0644), 0);
  // Read after the chmod, because the finished file is to take its mode from here.
  struct stat model;
  ASSERT_EQ(stat("player.dat", &model), 0);
  unsigned char buffer[64];
  zp::durable_replace replace;
  zp::file_error error{};
  ASSERT_TRUE(zp::begin_replace(replace, zp_test::listed_here(), "player.bak", "player.dat", &model,
                                buffer, sizeof buffer, error));
  ASSERT_TRUE(zp::replace_write(replace, "new", 3, error));
  // Looked at between the write and the commit, while player.bak still exists; a mode applied too
  // early would read 0644.
  EXPECT_EQ(zp_test::file_mode("player.bak"), 0600);
  // No seal_replace comes first here, so this one call has to finish the file, give it the model's
  // mode and put it in place of player.dat.
  ASSERT_TRUE(zp::commit_replace(replace, error));
  EXPECT_EQ(zp_test::file_mode("player.dat"), 0644);
  EXPECT_EQ(zp_test::read_file("player.dat"), "new");
}

}  // namespace
