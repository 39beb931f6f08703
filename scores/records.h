// The score data: the game's player records, the all-time high score and the
// month's top ten, with the operations on them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "scores/file_error.h"

namespace zp {

/// The system date, read once per run; only the month decides anything.
struct run_date {
  int day;
  int month;  // 1 to 12
  int year;
  int weekday;  // 0 is Sunday
};

constexpr std::size_t record_size = 40;
constexpr std::size_t record_name_bytes = 34;
constexpr std::size_t record_month_offset = 34;
constexpr std::size_t record_score_offset = 38;

/// One record of player.dat, kept as its 40 bytes so that the purge copies
/// the bytes this program never interprets unchanged.
struct player_record {
  unsigned char bytes[record_size];
};

// Inline: every pass over player.dat asks these of each of its records.
inline std::uint16_t record_month(const player_record& record) {
  const unsigned char* bytes = record.bytes + record_month_offset;
  return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

inline std::int16_t record_score(const player_record& record) {
  const unsigned char* bytes = record.bytes + record_score_offset;
  return static_cast<std::int16_t>(bytes[0] | (bytes[1] << 8));
}

/// The record's name as text of at most 33 characters: a name with no NUL in
/// its 34 bytes is cut there rather than read past.
void record_name(const player_record& record, char (&name)[record_name_bytes]);

constexpr std::size_t alltime_size = 32;
constexpr std::size_t alltime_name_bytes = 30;

/// The all-time high score, the whole of zp_bull.dat. `name` keeps its 30
/// bytes as stored, including whatever follows its NUL.
struct alltime_record {
  char name[alltime_name_bytes];
  std::int16_t score;
};

/// The holder's name as text of at most 29 characters.
void alltime_name(const alltime_record& record, char (&name)[alltime_name_bytes]);

constexpr int top_ten_slots = 10;
constexpr std::size_t slot_name_bytes = 35;

struct top_ten_slot {
  char name[slot_name_bytes];
  std::int16_t score;
};

/// Slots 1 to `n` are filled; slot 0 is unused so that numbers match the
/// heap sort's 1-based arithmetic.
struct top_ten {
  top_ten_slot slot[top_ten_slots + 1];
  int n;
  int lowest_slot;
};

/// Clears the table and keeps the ten best of the records offered to it.
void start_top_ten(top_ten& table);
void offer_to_top_ten(top_ten& table, const player_record& record);

/// Heap sort of slots 1 to `n`, ascending by score; the order it leaves
/// among equal scores is part of the bulletin.
void sort_top_ten(top_ten& table, int n);

/// Fills and sorts `table` from player.dat; a missing file has no records.
bool build_top_ten(top_ten& table, file_error& error);

/// Loads zp_bull.dat, or the default record (" ", 0) when it does not exist.
bool load_alltime(alltime_record& record, file_error& error);

/// Raises `record` from player.dat's records; the first to reach a score keeps
/// it.
bool scan_alltime(alltime_record& record, file_error& error);
void offer_to_alltime(alltime_record& record, const player_record& player);

/// Replaces zp_bull.dat with the record's 32 bytes, durably.
bool save_alltime(const alltime_record& record, file_error& error);

/// Rewrites player.dat to hold only the records of `date`'s month, byte for
/// byte, through player.bak; player.dat stays whole if anything fails.
bool purge_other_months(const run_date& date, file_error& error);

}  // namespace zp
