#include "scores/player_file.h"

namespace zp {
namespace {

// About 128 KiB: the block stays in the processor's cache between the
// kernel's copy into it and our pass over it, and a whole number of records
// means that only the end of the file can leave a part record behind.
constexpr std::size_t records_per_block = 3276;
constexpr std::size_t read_block_bytes = record_size * records_per_block;
// Records, not bytes, so that a pass can visit them where they lie.
player_record read_block[records_per_block];

}  // namespace

bool open_player_file(const char* name, player_reader& reader, file_error& error) {
  return open_block_reader(name, reinterpret_cast<unsigned char*>(read_block), read_block_bytes,
                           reader, error);
}

bool refill_player_block(player_reader& reader) {
  return refill_block(reader) && reader.filled >= record_size;
}

}  // namespace zp
