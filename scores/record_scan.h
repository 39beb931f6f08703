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

inline bool plain_record(const player_record& record, unsigned month, int floor) {
  return (record_month(record) == month) & (record_score(record) <= floor);
}

/// Bit k is set when `eight[k]` is not of `month` or scores above `floor`;
/// one pass over the eight records, without a branch.
inline unsigned notable_of_eight_plainly(const player_record* eight, std::uint16_t month,
                                         std::int16_t floor) {
  unsigned notable = 0;
  for (std::size_t k = 0; k < scan_width; ++k) {
    notable |= static_cast<unsigned>(!plain_record(eight[k], month, floor)) << k;
  }
  return notable;
}

#if defined(__SSE2__)
/// notable_of_eight_plainly, with the months and scores of the eight records
/// gathered into two vectors and compared at once.
inline unsigned notable_of_eight(const player_record* eight, std::uint16_t month,
                                 std::int16_t floor) {
  // Bytes 24 to 39 of each record: its month is word 5, its score word 7.
  // Loading from byte 24 keeps the last record's load inside the block.
  constexpr std::size_t tail = record_size - 16;
  static_assert(record_month_offset == tail + 10 && record_score_offset == tail + 14,
                "the word positions below");
  __m128i r[scan_width];
  for (std::size_t k = 0; k < scan_width; ++k) {
    r[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(eight[k].bytes + tail));
  }
  // Words 4 to 7 of two records interleaved: month pairs in dword 1, score
  // pairs in dword 3.
  const __m128i p01 = _mm_unpackhi_epi16(r[0], r[1]);
  const __m128i p23 = _mm_unpackhi_epi16(r[2], r[3]);
  const __m128i p45 = _mm_unpackhi_epi16(r[4], r[5]);
  const __m128i p67 = _mm_unpackhi_epi16(r[6], r[7]);
  const __m128i months_0123 = _mm_unpacklo_epi32(p01, p23);  // in the upper half
  const __m128i months_4567 = _mm_unpacklo_epi32(p45, p67);
  const __m128i scores_0123 = _mm_unpackhi_epi32(p01, p23);
  const __m128i scores_4567 = _mm_unpackhi_epi32(p45, p67);
  const __m128i months = _mm_unpackhi_epi64(months_0123, months_4567);
  const __m128i scores = _mm_unpackhi_epi64(scores_0123, scores_4567);
  const __m128i of_month = _mm_cmpeq_epi16(months, _mm_set1_epi16(static_cast<short>(month)));
  const __m128i above = _mm_cmpgt_epi16(scores, _mm_set1_epi16(floor));
  const __m128i plain = _mm_andnot_si128(above, of_month);
  const unsigned plain_bits =
      static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(plain, plain))) & 0xFFu;
  return ~plain_bits & 0xFFu;
}
#else
inline unsigned notable_of_eight(const player_record* eight, std::uint16_t month,
                                 std::int16_t floor) {
  return notable_of_eight_plainly(eight, month, floor);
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
    while (from + scan_width <= count) {
      const unsigned notable = notable_of_eight(records + from, month16, floor16);
      if (notable != 0) {
        return from + static_cast<std::size_t>(__builtin_ctz(notable));
      }
      from += scan_width;
    }
  }
  while (from < count && plain_record(records[from], month, floor)) {
    ++from;
  }
  return from;
}

}  // namespace zp
