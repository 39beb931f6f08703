// Splitting a block of player records into those a purge keeps and those it
// drops, on the first night of a month when about every other record goes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "scores/records.h"

namespace zp {

/// Copies each of the `count` records, in order, to `kept` when it is of
/// `month` and to `dropped` otherwise, moving that end on by a record; both
/// need room for `count` records. A kept record that may enter the top ten
/// is offered to it and to the month's best.
inline void split_records(const player_record* records, std::size_t count, unsigned month,
                          unsigned char*& kept, unsigned char*& dropped, top_ten& table,
                          month_best& best) {
  int floor = top_ten_floor(table);
  // The two ends as numbers, so that picking one is arithmetic: months
  // alternate at random on such a night, and a branch on which would be
  // mispredicted for every other record.
  auto kept_at = reinterpret_cast<std::uintptr_t>(kept);
  auto dropped_at = reinterpret_cast<std::uintptr_t>(dropped);
  for (std::size_t i = 0; i < count; ++i) {
    const player_record& record = records[i];
    const bool drop = record_month(record) != month;
    const std::uintptr_t to_dropped = 0 - static_cast<std::uintptr_t>(drop);  // all ones or none
    std::memcpy(
        reinterpret_cast<unsigned char*>((kept_at & ~to_dropped) | (dropped_at & to_dropped)),
        record.bytes, record_size);
    kept_at += record_size & ~to_dropped;
    dropped_at += record_size & to_dropped;
    // One branch, taken only by a record that may enter the top ten.
    if ((static_cast<unsigned>(!drop) & static_cast<unsigned>(record_score(record) > floor)) != 0) {
      offer_to_top_ten(table, record);
      offer_to_month_best(best, record);
      floor = top_ten_floor(table);
    }
  }
  kept = reinterpret_cast<unsigned char*>(kept_at);
  dropped = reinterpret_cast<unsigned char*>(dropped_at);
}

}  // namespace zp
