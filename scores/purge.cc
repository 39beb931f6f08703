#include <cerrno>

#include "scores/durable_replace.h"
#include "scores/game_files.h"
#include "scores/records.h"

namespace zp {
namespace {

constexpr const char* purge_temporary = "player.bak";
constexpr std::size_t write_block_bytes = record_size * 32768;
unsigned char write_block[write_block_bytes];

bool copy_month(player_reader& reader, durable_replace& replace, int month, file_error& error) {
  player_record record;
  while (read_player_record(reader, record)) {
    if (record_month(record) == month &&
        !replace_write(replace, record.bytes, record_size, error)) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool purge_other_months(const run_date& date, file_error& error) {
  char name[file_name_bytes];
  if (!find_game_file(player_file_name, name, error)) {
    return false;
  }
  if (name[0] == '\0') {
    return true;
  }
  player_reader reader;
  if (!open_player_file(name, reader, error)) {
    return false;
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
