// Reading the game's player file, player.dat, record by record.
#pragma once

#include <sys/types.h>

#include <cstddef>

#include "files/game_files.h"
#include "scores/records.h"

namespace zp {

/// A sequential reader of player records in large blocks.
using player_reader = block_reader;

/// Opens `name` for reading with open_game_file, into blocks of whole records.
bool open_player_file(const char* name, player_reader& reader, file_error& error);

/// Reads the next block of the file into the reader; false when it holds no
/// whole record: at the end, at a trailing part record, or on a read error,
/// which close_player_file then reports.
bool refill_player_block(player_reader& reader);

/// The next whole records as they lie in the reader's block, `count` of them
/// at `records`; false at the end, at a trailing part record, or on a read
/// error, which close_player_file then reports.
inline bool read_player_records(player_reader& reader, const player_record*& records,
                                std::size_t& count) {
  if (reader.filled - reader.position < record_size && !refill_player_block(reader)) {
    return false;
  }
  // The block is an array of records and `position` always falls on one.
  records = reinterpret_cast<const player_record*>(reader.block + reader.position);
  count = (reader.filled - reader.position) / record_size;
  reader.position += count * record_size;
  return true;
}

/// Bytes after the last whole record at the end of the file: a part record.
inline std::size_t player_part_record_bytes(const player_reader& reader) {
  return reader.read_error == 0 ? reader.filled - reader.position : 0;
}

/// Forgets what the block holds and goes on reading at `offset`.
inline bool reread_player_file_from(player_reader& reader, off_t offset) {
  return reread_block_from(reader, offset);
}

inline bool close_player_file(player_reader& reader, file_error& error) {
  return close_block_reader(reader, error);
}

}  // namespace zp
