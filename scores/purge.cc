#include <cerrno>

#include "scores/durable_replace.h"
#include "scores/game_files.h"
#include "scores/records.h"

namespace zp {
namespace {

constexpr const char* purge_temporary = "player.bak";
// Gathers short runs of kept records, so that a file of mixed months is not
// written a record at a time.
constexpr std::size_t write_block_bytes = record_size * 3276;
unsigned char write_block[write_block_bytes];

// Kept records go out in runs as they lie in the read block; a block that is
// all of the month is written from there without being copied.
bool copy_month(player_reader& reader, durable_replace& replace, int month, file_error& error) {
  const player_record* records;
  std::size_t count;
  while (read_player_records(reader, records, count)) {
    const unsigned char* run = records[0].bytes;
    std::size_t run_bytes = 0;
    for (std::size_t i = 0; i < count; ++i) {
      if (record_month(records[i]) == month) {
        if (run_bytes == 0) {
          run = records[i].bytes;
        }
        run_bytes += record_size;
        continue;
      }
      if (run_bytes > 0 && !replace_write(replace, run, run_bytes, error)) {
        return false;
      }
      run_bytes = 0;
    }
    if (run_bytes > 0 && !replace_write(replace, run, run_bytes, error)) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool purge_other_months(const run_date& date, file_error& error) {
  char name[file_name_bytes];
  player_reader reader;
  bool found = false;
  if (!open_player_dat(name, reader, found, error)) {
    return false;
  }
  if (!found) {
    return true;
  }
  durable_replace replace;
  if (!begin_replace(replace, purge_temporary, name, write_block, write_block_bytes, error)) {
    file_error ignored;
    close_player_file(reader, ignored);
    return false;
  }
  const bool copied = copy_month(reader, replace, date.month, error);
  file_error read_error;
  const bool read_whole = close_player_file(reader, read_error);
  if (!copied || !read_whole) {
    if (copied) {
      error = read_error;
    }
    abandon_replace(replace);
    return false;
  }
  return commit_replace(replace, error);
}

}  // namespace zp
