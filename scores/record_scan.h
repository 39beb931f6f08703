// Finding, in a block of player records, the next one a pass must look at:
// of another month, or scoring above the top ten's lowest score. On most
// nights nearly every record is neither, so this is most of a run's own work.
#pragma once

#include <cstddef>
#include <cstdint>

#include "scores/records.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zp {

constexpr std::size_t scan_width = 8;

// 1 or 0 rather than a bool, so that several combine with & and no branch.
inline unsigned plain_record(const player_record& record, unsigned month, int floor) {
  return static_cast<unsigned>(record_month(record) == month) &
         static_cast<unsigned>(record_score(record) <= floor);
}

/// Whether every one of the eight records at `eight` is of `month` and
/// scores at most `floor`: one pass over them, without a branch.
inline bool eight_plain_plainly(const player_record* eight, std::uint16_t month,
                                std::int16_t floor) {
  unsigned plain = 1;
  for (std::size_t k = 0; k < scan_width; ++k) {
    plain &= plain_record(eight[k], month, floor);
  }
  return plain != 0;
}

#if defined(__SSE2__)
/// eight_plain_plainly, from the highest and lowest month and the highest
/// score of the eight, each taken for all of them at once.
inline bool eight_plain(const player_record* eight, std::uint16_t month, std::int16_t floor) {
  // Bytes 24 to 39 of each record: its month is word 5, its score word 7.
  // Loading from byte 24 keeps the last record's load inside the block.
  constexpr std::size_t tail = record_size - 16;
  static_assert(record_month_offset == tail + 10 && record_score_offset == tail + 14,
                "the word positions below");
  __m128i highest = _mm_loadu_si128(reinterpret_cast<const __m128i*>(eight[0].bytes + tail));
  __m128i lowest = highest;
  for (std::size_t k = 1; k < scan_width; ++k) {
    const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(eight[k].bytes + tail));
    highest = _mm_max_epi16(highest, r);
    lowest = _mm_min_epi16(lowest, r);
  }
  // Signed order throughout: all months are `month` when the highest and
  // the lowest are, whatever the order.
  const __m128i wanted = _mm_set_epi16(floor, 0, static_cast<short>(month), 0, 0, 0, 0, 0);
  const __m128i of_month =
      _mm_and_si128(_mm_cmpeq_epi16(highest, wanted), _mm_cmpeq_epi16(lowest, wanted));
  const __m128i above = _mm_cmpgt_epi16(highest, wanted);
  const auto month_bits = static_cast<unsigned>(_mm_movemask_epi8(of_month));
  const auto above_bits = static_cast<unsigned>(_mm_movemask_epi8(above));
  constexpr unsigned month_word = 0x0C00u;
  constexpr unsigned score_word = 0xC000u;
  return (month_bits & month_word) == month_word && (above_bits & score_word) == 0;
}
#else
inline bool eight_plain(const player_record* eight, std::uint16_t month, std::int16_t floor) {
  return eight_plain_plainly(eight, month, floor);
}
#endif

/// The first record from `from` on that is of another month than `month` or
/// scores above `floor`; `count` when there is none. Records are looked at in
/// order, so what the caller offers from here keeps the file's order.
inline std::size_t next_notable(const player_record* records, std::size_t from, std::size_t count,
                                unsigned month, int floor) {
  // While the top ten has room its floor is below every score, so every
  // record of the month is notable and eight at once would gain nothing.
  if (floor >= INT16_MIN && floor <= INT16_MAX && month <= UINT16_MAX) {
    const auto month16 = static_cast<std::uint16_t>(month);
    const auto floor16 = static_cast<std::int16_t>(floor);
    while (from + scan_width <= count && eight_plain(records + from, month16, floor16)) {
      from += scan_width;
    }
  }
  while (from < count && plain_record(records[from], month, floor) != 0) {
    ++from;
  }
  return from;
}

}  // namespace zp
