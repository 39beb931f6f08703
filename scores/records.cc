/*
 * Turns the fixed-width name fields of records into NUL-terminated text through one bounded copy,
 * and holds the month names.
 */
#include "scores/records.h"

#include <cstring>

namespace zp {

// Entry 0 is filler, so months 1 to 12 index directly.
const char* const month_names[13] = {
    "",     "January", "February",  "March",   "April",    "May",      "June",
    "July", "August",  "September", "October", "November", "December",
};
namespace {

// Copies text up to its NUL, but never more than `out_size` - 1 bytes.
void copy_bounded_text(const char* text, std::size_t text_bytes, char* out, std::size_t out_size) {
  std::size_t length = 0;
  // The bounds are tested before the byte is read; 34 bytes without a NUL stop at length 33,
  // leaving room for the terminator.
  while (length < text_bytes && length + 1 < out_size && text[length] != '\0') {
    ++length;
  }
  std::memcpy(out, text, length);
  // Bytes of `out` past this NUL are not written.
  out[length] = '\0';
}

}  // namespace

void record_name(const player_record& record, char (&name)[record_name_bytes]) {
  copy_bounded_text(reinterpret_cast<const char*>(record.bytes), record_name_bytes, name,
                    sizeof name);
}

void alltime_name(const alltime_record& record, char (&name)[alltime_name_bytes]) {
  copy_bounded_text(record.name, alltime_name_bytes, name, sizeof name);
}

}  // namespace zp
