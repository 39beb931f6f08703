// One table of player records in memory, found by name or by all their
// bytes: the archive while a purge adds to it, or a part of one file's
// records while another file is looked through for them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "files/file_error.h"
#include "scores/player_file.h"
#include "scores/records.h"

namespace zp {

/// As many records as the table holds: 40 MiB of player records, far more
/// than a month of any BBS's callers; a file larger than that is looked
/// through a table at a time.
constexpr std::size_t table_capacity = std::size_t{1} << 20;

/// Empties the table and its marks.
void empty_record_table();

std::size_t table_count();

inline bool table_full() {
  return table_count() == table_capacity;
}

const player_record& table_record(std::size_t position);

/// Adds `record` after the others; the table must not be full.
void table_append(const player_record& record);

/// True when a record of the table has all the bytes of `record`.
bool table_holds(const player_record& record);

enum class merged { held, replaced, appended, full };

/// Adds `record` as a purge adds to its archive: nothing when the table
/// holds it byte for byte; else in place of the last record of its name;
/// else after the others.
merged merge_into_table(const player_record& record);

/// Marks the table's records with all the bytes of `record`, or, `by_name`,
/// every record of its name.
void mark_in_table(const player_record& record, bool by_name);

bool table_marked(std::size_t position);

/// True when a record after `position` has its name and its month.
bool table_later_of_name_and_month(std::size_t position);

/// How many of the table's records are not marked.
std::size_t table_unmarked();

/// Moves the table's records on from `reader` until the table is full or
/// the file has no whole record left; false when it took none.
bool fill_table_from(player_reader& reader);

/// A block for reading one file beside the player reader's.
unsigned char* stream_block(std::size_t& capacity);

/// Runs `visit` over every whole record of the game file `name`, in order,
/// read through `fd` where that is open; these reads may not nest.
template <typename visitor>
bool stream_records(const char* name, visitor&& visit, file_error& error, int fd = -1) {
  std::size_t capacity = 0;
  unsigned char* block = stream_block(capacity);
  block_reader reader;
  if (!(fd >= 0 ? open_block_reader_on(fd, name, block, capacity, reader, error)
                : open_block_reader(name, block, capacity, reader, error))) {
    return false;
  }
  const player_record* records;
  std::size_t count;
  while (read_player_records(reader, records, count)) {
    for (std::size_t i = 0; i < count; ++i) {
      visit(records[i]);
    }
  }
  return close_block_reader(reader, error);
}

}  // namespace zp
