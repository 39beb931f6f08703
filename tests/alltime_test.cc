/*
 * Takes the all-time record through load, raise and save on real files in a scratch directory and
 * compares the resulting zp_bull.dat byte for byte. A table drives one parameterised test: a case
 * gives the stored file and player.dat, then the holder, score and file expected afterwards. Order
 * matters: load_alltime fills both the record and a zp::alltime_file, scan_player_file may raise
 * the record, and save_alltime takes those same two objects. Separate tests cover a directory in
 * the file's place, a name in capitals and the file's mode.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "scores/records.h"
#include "tests/inside_scratch_directory.h"
#include "tests/process.h"

namespace {

using zp_test::alltime_bytes;
using zp_test::player_bytes;

// A string of length one, since a NUL typed inside a literal would end the conversion to
// std::string there. It must stay above alltime_cases, which uses it while being initialised.
const std::string nul(1, '\0');

// The all-time step as a run takes it: the month's best from one pass over
// player.dat (whose records are all of January here), then the raise.
bool scan_player_file(zp::alltime_record& record, zp::file_error& error) {
  // Static, so one object serves every case run in this process. The cases hold only if a scan
  // leaves nothing of the preceding case's best in it.
  static zp::month_summary month;
  if (!zp::purge_other_months(zp_test::listed_here(), zp::run_date{3, 1, 2024, 3},
                              zp::stop_state::settled, false, month, error)) {
    return false;
  }
  // Reached only after a complete scan; a failed one returns with the record not raised.
  zp::raise_alltime(record, month.best);
  return true;
}

// One row of the table: the files before the run, and what must be true after it.
struct alltime_case {
  const char* name;
  // nullopt and an empty string differ: with no file the holder is a single space, with an empty
  // file it is an empty name.
  std::optional<std::string> stored;  // zp_bull.dat before the run, if any
  std::string players;                // player.dat
  std::string holder;                 // the name the bulletins show
  int score;
  // Covers the bytes behind the name's NUL too, which the holder check can't see.
  std::string saved;  // zp_bull.dat after the run
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// alltime_case; a failure then shows the case's name.
void PrintTo(const alltime_case& c, std::ostream* out) {
  *out << c.name;
}

// The name takes bytes 0 to 29 and the score the next two, low byte first. A new holder overwrites
// just its own letters and one NUL: "win" over "champ", NUL, "old tail" replaces "cham" and leaves
// "p", NUL, "old tail". Had the tie at 500 been written on the way, "tiebreaker" and its NUL would
// have wiped the "p" and the start of the tail. Only a strictly higher score wins: -2 beats -500,
// but -1 doesn't beat 0.
const alltime_case alltime_cases[] = {
    {"no_file_and_no_positive_score", std::nullopt,
     player_bytes("nil", 1, 0) + player_bytes("neg", 1, -3), " ", 0, alltime_bytes(" ", 0)},
    {"first_to_reach_the_best_keeps_it", std::nullopt,
     player_bytes("forty", 1, 40) + player_bytes("first90", 1, 90) +
         player_bytes("second90", 1, 90) + player_bytes("ten", 1, 10),
     "first90", 90, alltime_bytes("first90", 90)},
    {"higher_holder_is_written_back_byte_for_byte", alltime_bytes("champ" + nul + "old tail", 500),
     player_bytes("close", 1, 499), "champ", 500, alltime_bytes("champ" + nul + "old tail", 500)},
    {"empty_file_is_an_empty_name_and_zero", std::string(), "", "", 0, alltime_bytes("", 0)},
    {"short_file_fills_from_the_start",
     std::string("ab") + nul + "cd" + std::string(25, 'z') + "\x07", "", "ab", 7,
     alltime_bytes("ab" + nul + "cd" + std::string(25, 'z'), 7)},
    {"only_the_first_32_bytes_count", alltime_bytes("kept", 300) + "ignored extra bytes", "",
     "kept", 300, alltime_bytes("kept", 300)},
    {"negative_never_replaces_zero", alltime_bytes("zero", 0),
     player_bytes("minus", 1, -1) + player_bytes("lowest", 1, -32768), "zero", 0,
     alltime_bytes("zero", 0)},
    {"negative_holder_is_beaten_by_a_higher_negative", alltime_bytes("deep", -500),
     player_bytes("less_deep", 1, -2), "less_deep", -2, alltime_bytes("less_deep", -2)},
    {"shorter_name_leaves_the_old_tail", alltime_bytes("a much longer name", 10),
     player_bytes("bo", 1, 11), "bo", 11, alltime_bytes("bo" + nul + "uch longer name", 11)},
    {"long_player_name_is_cut_to_29", std::nullopt, player_bytes(std::string(33, 'Q'), 1, 0x1234),
     std::string(29, 'Q'), 0x1234, alltime_bytes(std::string(29, 'Q'), 0x1234)},
    // Names at the edges of the 30-byte field: always cut so that the NUL
    // fits, and a 34-byte name has no NUL of its own in player.dat.
    {"player_name_of_29_fits_with_its_nul", alltime_bytes(std::string(30, 'x'), 1),
     player_bytes(std::string(29, 'N'), 1, 40), std::string(29, 'N'), 40,
     alltime_bytes(std::string(29, 'N'), 40)},
    {"player_name_of_30_is_cut_to_29", alltime_bytes(std::string(30, 'x'), 1),
     player_bytes(std::string(30, 'N'), 1, 40), std::string(29, 'N'), 40,
     alltime_bytes(std::string(29, 'N'), 40)},
    {"player_name_of_34_is_cut_to_29", alltime_bytes(std::string(30, 'x'), 1),
     player_bytes(std::string(34, 'N'), 1, 40), std::string(29, 'N'), 40,
     alltime_bytes(std::string(29, 'N'), 40)},
    {"stored_name_of_29_is_kept_byte_for_byte", alltime_bytes(std::string(29, 'S'), 900),
     player_bytes("low", 1, 5), std::string(29, 'S'), 900,
     alltime_bytes(std::string(29, 'S'), 900)},
    {"stored_name_of_30_without_a_nul_is_kept_byte_for_byte",
     alltime_bytes(std::string(30, 'S'), 900), player_bytes("low", 1, 5), std::string(29, 'S'), 900,
     alltime_bytes(std::string(30, 'S'), 900)},
    // A tie with the stored score never writes a byte, before the winner or after.
    {"tie_with_the_stored_score_before_the_winner_writes_nothing",
     alltime_bytes("champ" + nul + "old tail", 500),
     player_bytes("tiebreaker", 1, 500) + player_bytes("win", 1, 600), "win", 600,
     alltime_bytes("win" + nul + "p" + nul + "old tail", 600)},
    {"tie_with_the_stored_score_after_the_winner_writes_nothing",
     alltime_bytes("champ" + nul + "old tail", 500),
     player_bytes("win", 1, 600) + player_bytes("tiebreaker", 1, 500) +
         player_bytes("second", 1, 600),
     "win", 600, alltime_bytes("win" + nul + "p" + nul + "old tail", 600)},
    {"tie_with_the_stored_score_alone_changes_nothing", alltime_bytes("champ" + nul + "tail", 500),
     player_bytes("tiebreaker", 1, 500), "champ", 500, alltime_bytes("champ" + nul + "tail", 500)},
};

class alltime_run : public testing::TestWithParam<alltime_case> {
 protected:
  // GoogleTest builds a new fixture for each test, so this exists before the body writes its
  // relative file names.
  zp_test::inside_scratch_directory directory;
};

TEST_P(alltime_run, load_scan_and_save) {
  const alltime_case& c = GetParam();
  if (c.stored) {
    zp_test::write_file("zp_bull.dat", *c.stored);
  }
  zp_test::write_file("player.dat", c.players);
  zp::alltime_record record;
  zp::alltime_file stored;
  // The short-file case supplies 31 of the 32 bytes, so the last must come out as zero for the
  // score to be 7.
  std::memset(&record, 0xAA, sizeof record);  // loading must set every byte
  zp::file_error error{};
  ASSERT_TRUE(zp::load_alltime(zp_test::listed_here(), stored, record, error)) << error.file;
  ASSERT_TRUE(scan_player_file(record, error)) << error.file;
  ASSERT_TRUE(zp::save_alltime(zp_test::listed_here(), stored, record, false, error)) << error.file;

  char holder[zp::alltime_name_bytes];
  // Yields a terminated name even when the stored one fills its field: 30 letters S are shown as
  // 29, while the file keeps all 30.
  zp::alltime_name(record, holder);
  EXPECT_EQ(holder, c.holder);
  EXPECT_EQ(record.score, c.score);
  EXPECT_EQ(zp_test::read_file("zp_bull.dat"), c.saved);
  EXPECT_FALSE(zp_test::file_exists("zp_bull.tmp"));
}

// The case names become test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(files, alltime_run, testing::ValuesIn(alltime_cases),
                         [](const auto& info) { return std::string(info.param.name); });

class alltime_file : public testing::Test {
 protected:
  zp_test::inside_scratch_directory directory;
};

TEST_F(alltime_file, directory_in_its_place_fails_to_load) {
  // On Linux a directory can be opened for reading, and it is the read that fails with EISDIR.
  ASSERT_EQ(mkdir("zp_bull.dat", 0755), 0);
  zp::alltime_record record;
  zp::alltime_file stored;
  zp::file_error error{};
  EXPECT_FALSE(zp::load_alltime(zp_test::listed_here(), stored, record, error));
  EXPECT_STREQ(error.file, "zp_bull.dat");
  EXPECT_EQ(error.code, EISDIR);
  char message[512];
  zp::describe_file_error(error, message, sizeof message);
  // The system's wording is taken from strerror, as it varies between platforms.
  EXPECT_STREQ(message,
               (std::string("Error reading zp_bull.dat: ") + std::strerror(EISDIR) + "\n").c_str());
  EXPECT_FALSE(zp_test::file_exists("zp_bull.tmp"));
  // The failed load must leave the directory where it was.
  struct stat status;
  ASSERT_EQ(stat("zp_bull.dat", &status), 0);
  EXPECT_TRUE(S_ISDIR(status.st_mode));
}

// A DOS-era game directory may hold the file in capitals; it is read and
// replaced under that name, and no second, lower-case file appears.
TEST_F(alltime_file, capitalised_name_is_loaded_and_saved_in_place) {
  zp_test::write_file("ZP_BULL.DAT", alltime_bytes("dos", 20));
  zp_test::write_file("player.dat", player_bytes("newer", 1, 21));
  zp::alltime_record record;
  zp::alltime_file stored;
  zp::file_error error{};
  ASSERT_TRUE(zp::load_alltime(zp_test::listed_here(), stored, record, error));
  // A score of 20 shows that the capitalised file was read, as a missing file would give 0; the 21
  // in player.dat then just beats it.
  EXPECT_EQ(record.score, 20);
  ASSERT_TRUE(scan_player_file(record, error));
  ASSERT_TRUE(zp::save_alltime(zp_test::listed_here(), stored, record, false, error));
  EXPECT_EQ(zp_test::read_file("ZP_BULL.DAT"), alltime_bytes("newer", 21));
  // Meaningful only where file names are case-sensitive; elsewhere this name would find the
  // capitalised file.
  EXPECT_FALSE(zp_test::file_exists("zp_bull.dat"));
  EXPECT_FALSE(zp_test::file_exists("zp_bull.tmp"));
}

TEST_F(alltime_file, save_keeps_the_file_mode) {
  zp_test::write_file("zp_bull.dat", alltime_bytes("x", 1));
  // Set explicitly, because the mode of a newly created file depends on the umask.
  ASSERT_EQ(chmod("zp_bull.dat", 0640), 0);
  zp::alltime_record record;
  zp::alltime_file stored;
  zp::file_error error{};
  ASSERT_TRUE(zp::load_alltime(zp_test::listed_here(), stored, record, error));
  ASSERT_TRUE(zp::save_alltime(zp_test::listed_here(), stored, record, false, error));
  EXPECT_EQ(zp_test::file_mode("zp_bull.dat"), 0640);
}

}  // namespace
