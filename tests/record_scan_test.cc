#include "scores/record_scan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <random>
#include <vector>

#include "scores/records.h"

namespace {

constexpr unsigned month = 6;

void set_month_and_score(zp::player_record& record, unsigned m, int score) {
  const auto s = static_cast<unsigned>(static_cast<std::uint16_t>(score));
  record.bytes[zp::record_month_offset] = static_cast<unsigned char>(m & 0xFF);
  record.bytes[zp::record_month_offset + 1] = static_cast<unsigned char>(m >> 8);
  record.bytes[zp::record_score_offset] = static_cast<unsigned char>(s & 0xFF);
  record.bytes[zp::record_score_offset + 1] = static_cast<unsigned char>(s >> 8);
}

// Mostly plain records (of the month, at most the floor), so that whole
// runs of eight are too; the others differ a little: a month near the wanted
// one or like it (a high byte set, all ones), or a score just above the
// floor or anywhere. The other bytes are random.
std::vector<zp::player_record> random_block(std::mt19937& random, std::size_t count, int floor) {
  const unsigned months[] = {month, 5, 7, 0, 0x0106, 0xFFFF};
  std::vector<zp::player_record> block(count);
  for (zp::player_record& record : block) {
    for (unsigned char& byte : record.bytes) {
      byte = static_cast<unsigned char>(random());
    }
    const int lowest = floor < INT16_MIN ? INT16_MIN : floor;
    int score = lowest - static_cast<int>(random() % 3);
    score = score < INT16_MIN ? INT16_MIN : score;
    unsigned m = month;
    if (random() % 16 == 0) {
      m = months[random() % (sizeof months / sizeof months[0])];
      score = random() % 2 == 0 ? static_cast<int>(static_cast<std::int16_t>(random()))
                                : floor + static_cast<int>(random() % 3);
    }
    set_month_and_score(record, m, score);
  }
  return block;
}

const int floors[] = {INT16_MIN, -1, 0, 1, 1234, INT16_MAX};

TEST(record_scan, eight_at_once_agrees_with_one_at_a_time) {
  std::mt19937 random(20);
  int all_plain = 0;
  for (const int floor : floors) {
    for (int round = 0; round < 2000; ++round) {
      const std::vector<zp::player_record> block = random_block(random, zp::scan_width, floor);
      const auto floor16 = static_cast<std::int16_t>(floor);
      ASSERT_EQ(zp::eight_plain(block.data(), month, floor16),
                zp::eight_plain_plainly(block.data(), month, floor16))
          << "floor " << floor << ", round " << round;
      all_plain += zp::eight_plain_plainly(block.data(), month, floor16) ? 1 : 0;
    }
  }
  // Both answers came up often.
  EXPECT_GT(all_plain, 2000);
  EXPECT_LT(all_plain, 10000);
}

// Also while the top ten has room (a floor below every score), from every
// start, and with counts that leave a few records after the last eight.
TEST(record_scan, next_notable_is_the_first_record_to_look_at) {
  std::mt19937 random(21);
  std::vector<int> all_floors(std::begin(floors), std::end(floors));
  all_floors.push_back(-65536);
  for (const int floor : all_floors) {
    for (const std::size_t count : {0, 1, 7, 8, 9, 31, 200}) {
      const std::vector<zp::player_record> block = random_block(random, count, floor);
      for (std::size_t from = 0; from <= count; ++from) {
        std::size_t expected = from;
        while (expected < count && zp::plain_record(block[expected], month, floor) != 0) {
          ++expected;
        }
        ASSERT_EQ(zp::next_notable(block.data(), from, count, month, floor), expected)
            << "floor " << floor << ", count " << count << ", from " << from;
      }
    }
  }
}

}  // namespace
