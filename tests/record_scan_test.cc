#include "scores/record_scan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "scores/records.h"

namespace {

constexpr unsigned month = 6;

// Months near the wanted one and its look-alikes (a high byte set, all
// ones), and scores bunched around the floor so that ties are common.
std::vector<zp::player_record> random_block(std::mt19937& random, std::size_t count, int floor) {
  const unsigned months[] = {month, month, month, month, 5, 7, 0, 0x0106, 0xFFFF};
  std::vector<zp::player_record> block(count);
  for (zp::player_record& record : block) {
    for (unsigned char& byte : record.bytes) {
      byte = static_cast<unsigned char>(random());
    }
    const unsigned m = months[random() % (sizeof months / sizeof months[0])];
    const int score = random() % 4 == 0 ? static_cast<int>(static_cast<std::int16_t>(random()))
                                        : floor + static_cast<int>(random() % 5) - 2;
    const auto s = static_cast<unsigned>(static_cast<std::uint16_t>(score));
    record.bytes[zp::record_month_offset] = static_cast<unsigned char>(m & 0xFF);
    record.bytes[zp::record_month_offset + 1] = static_cast<unsigned char>(m >> 8);
    record.bytes[zp::record_score_offset] = static_cast<unsigned char>(s & 0xFF);
    record.bytes[zp::record_score_offset + 1] = static_cast<unsigned char>(s >> 8);
  }
  return block;
}

const int floors[] = {INT16_MIN, -1, 0, 1, 1234, INT16_MAX};

TEST(record_scan, eight_at_once_agrees_with_one_at_a_time) {
  std::mt19937 random(20);
  for (const int floor : floors) {
    for (int round = 0; round < 2000; ++round) {
      const std::vector<zp::player_record> block = random_block(random, zp::scan_width, floor);
      const auto floor16 = static_cast<std::int16_t>(floor);
      ASSERT_EQ(zp::notable_of_eight(block.data(), month, floor16),
                zp::notable_of_eight_plainly(block.data(), month, floor16))
          << "floor " << floor << ", round " << round;
    }
  }
}

// Also while the top ten has room (a floor below every score), from every
// start, and with counts that leave a few records after the last eight.
TEST(record_scan, next_notable_is_the_first_record_to_look_at) {
  std::mt19937 random(21);
  std::vector<int> all_floors(std::begin(floors), std::end(floors));
  all_floors.push_back(-65536);
  for (const int floor : all_floors) {
    for (const std::size_t count : {0, 1, 7, 8, 9, 31, 200}) {
      // Mostly plain records, so that runs of them are long enough to skip.
      std::vector<zp::player_record> block = random_block(random, count, floor);
      for (zp::player_record& record : block) {
        if (random() % 8 != 0) {
          record.bytes[zp::record_month_offset] = month;
          record.bytes[zp::record_month_offset + 1] = 0;
          record.bytes[zp::record_score_offset] = 0x00;
          record.bytes[zp::record_score_offset + 1] = 0x80;  // the lowest score
        }
      }
      for (std::size_t from = 0; from <= count; ++from) {
        std::size_t expected = from;
        while (expected < count && zp::plain_record(block[expected], month, floor)) {
          ++expected;
        }
        ASSERT_EQ(zp::next_notable(block.data(), from, count, month, floor), expected)
            << "floor " << floor << ", count " << count << ", from " << from;
      }
    }
  }
}

}  // namespace
