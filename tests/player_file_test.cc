/*
 * Checks how player.dat is found and read record by record, by writing files of known bytes and
 * comparing what the reader passes on. Each test writes the file in a scratch directory, and
 * read_all looks it up there, streams it and collects name, month and score. The tables cover the
 * field formats and short files; separate tests cover a missing file and one larger than the
 * reader's block.
 */
#include "scores/player_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scores/record_table.h"
#include "scores/records.h"
#include "tests/inside_scratch_directory.h"
#include "tests/process.h"

namespace {

using zp_test::player_bytes;

// The fields decoded and copied out during the callback, so they can be compared after the reader
// has moved on.
struct seen_record {
  std::string name;
  int month;
  int score;
  bool operator==(const seen_record& other) const {
    return name == other.name && month == other.month && score == other.score;
  }
};

void PrintTo(const seen_record& record, std::ostream* out) {
  *out << record.name << "/" << record.month << "/" << record.score;
}

// player.dat as the run finds it and reads it record by record; a missing
// one has none.
std::vector<seen_record> read_all(bool& read_ok) {
  std::vector<seen_record> seen;
  zp::file_error error{};
  char found[zp::file_name_bytes];
  // A missing file is not an error: the call succeeds and leaves found empty, so read_ok stays
  // true and the list is empty.
  read_ok = zp::find_game_file(zp_test::listed_here(), zp::player_file_name, found, error);
  if (!read_ok || found[0] == '\0') {
    return seen;
  }
  read_ok = zp::stream_records(
      found,
      [&seen](const zp::player_record& record) {
        char name[zp::record_name_bytes];
        zp::record_name(record, name);
        seen.push_back({name, zp::record_month(record), zp::record_score(record)});
      },
      error);
  return seen;
}

struct reading_case {
  const char* name;
  std::string file;
  std::vector<seen_record> expected;
};

void PrintTo(const reading_case& c, std::ostream* out) {
  *out << c.name;
}

// Fills all 34 bytes of the name field, so no NUL ends it.
const std::string name_without_nul(34, 'N');

// Scores are two's complement: 0xFFFF reads as -1 and 0x8000 as -32768. Month 0x0105 must read as
// 261; a reader that took the low byte alone would see 5.
const reading_case reading_cases[] = {
    {"empty_file_has_no_records", "", {}},
    {"part_record_after_two_is_never_seen",
     player_bytes("ann", 5, 10) + player_bytes("bob", 6, 20) + "tail!",
     {{"ann", 5, 10}, {"bob", 6, 20}}},
    {"scores_are_signed_16_bit",
     player_bytes("minus_one", 1, 0xFFFF) + player_bytes("lowest", 1, 0x8000) +
         player_bytes("highest", 1, 0x7FFF),
     {{"minus_one", 1, -1}, {"lowest", 1, -32768}, {"highest", 1, 32767}}},
    {"month_is_a_whole_16_bit_field", player_bytes("x", 0x0105, 1), {{"x", 0x0105, 1}}},
    {"name_without_nul_is_cut_to_33",
     player_bytes(name_without_nul, 3, 7),
     {{std::string(33, 'N'), 3, 7}}},
};

class player_file_reading : public testing::TestWithParam<reading_case> {
 protected:
  // A member, so it is there before the test body writes player.dat by its relative name and until
  // the body ends.
  zp_test::inside_scratch_directory directory;
};

TEST_P(player_file_reading, visits_whole_records_in_order) {
  zp_test::write_file("player.dat", GetParam().file);
  bool read_ok = false;
  EXPECT_EQ(read_all(read_ok), GetParam().expected);
  EXPECT_TRUE(read_ok);
}

INSTANTIATE_TEST_SUITE_P(files, player_file_reading, testing::ValuesIn(reading_cases),
                         [](const auto& info) { return std::string(info.param.name); });

class player_file : public testing::Test {
 protected:
  zp_test::inside_scratch_directory directory;
};

TEST_F(player_file, missing_file_has_no_records) {
  bool read_ok = false;
  EXPECT_TRUE(read_all(read_ok).empty());
  EXPECT_TRUE(read_ok);
}

// More records than one read block holds, ending in a part record, so the
// reader refills its block and still stops at the last whole record.
TEST_F(player_file, file_larger_than_a_read_block) {
  // 65539 records of 40 bytes, 2621560 bytes before the part record. The number in each name shows
  // a lost, repeated or misplaced record.
  const int count = 32768 * 2 + 3;
  std::string file;
  for (int i = 0; i < count; ++i) {
    file += player_bytes("p" + std::to_string(i), 1 + i % 12, i % 30000);
  }
  file += "part";
  zp_test::write_file("player.dat", file);
  bool read_ok = false;
  const std::vector<seen_record> seen = read_all(read_ok);
  EXPECT_TRUE(read_ok);
  // An assertion, because the loop below indexes seen up to count.
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const seen_record expected{"p" + std::to_string(i), 1 + i % 12, i % 30000};
    // Stops at the first difference; one slip in the order could otherwise report thousands of
    // records.
    if (!(seen[i] == expected)) {
      ADD_FAILURE() << "record " << i;
      break;
    }
  }
}

}  // namespace
