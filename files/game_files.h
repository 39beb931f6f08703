// Finding and opening the game's files in the current directory,
// and reading a file in large blocks.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <ctime>

#include "files/file_error.h"
#include "files/game_directory.h"

// A 32-bit time_t fails after 2038-01-19 and a 32-bit off_t past 2 GiB; the
// build asks for both 64-bit forms on every architecture.
static_assert(sizeof(std::time_t) == 8, "time_t must be 64 bits: define _TIME_BITS=64");
static_assert(sizeof(off_t) == 8, "off_t must be 64 bits: define _FILE_OFFSET_BITS=64");

namespace zp {

// The game's files and the run's own, each named here alone.
constexpr const char* player_file_name = "player.dat";
constexpr const char* archive_file_name = "player.old";
constexpr const char* alltime_file_name = "zp_bull.dat";
constexpr const char* lock_file_name = "zp_bull.lck";
// A purge writes the new player file and the new archive under the first two
// names; the archive it replaces waits under the third until the purge is done.
constexpr const char* kept_temporary = "player.bak";
constexpr const char* dropped_temporary = "player.old.tmp";
constexpr const char* previous_archive = "player.old.prev";
// A restore writes the new player file under the first name and sets the
// archive aside under the second.
constexpr const char* restore_temporary = "player.restore.tmp";
constexpr const char* set_aside_archive = "player.old.restoring";
constexpr const char* alltime_temporary = "zp_bull.tmp";
constexpr mode_t lock_file_mode = 0660;

/// The archive of what a purge drops from `player_file`, the name it was
/// found under: an archive already there in any spelling (the one the
/// case-blind search finds first), else the data file's spelling letter by
/// letter (Player.Dat gets Player.Old). The text stays until the next call.
const char* archive_name_for(game_directory& directory, const char* player_file);

/// Looks for `wanted` in the game's directory; when only a differently cased
/// name is there (a DOS program wrote PLAYER.DAT), that entry is used.
/// `found` is left empty when there is no such file.
bool find_game_file(game_directory& directory, const char* wanted, char (&found)[file_name_bytes],
                    file_error& error);

/// Opens a game file for reading without following a symbolic link or
/// waiting on a special file: anything but a regular file at `name` is a
/// failure of that file. `status` receives what fstat says of it.
bool open_game_file(const char* name, int& fd, struct stat& status, file_error& error);

/// Reads up to `size` bytes from the start of the game file `name`, opened
/// as open_game_file does; `got` receives how many the file had.
bool read_game_file_start(const char* name, unsigned char* bytes, std::size_t size,
                          std::size_t& got, struct stat& status, file_error& error);

/// True when `now`, of the same file as `then`, shows no write since.
bool same_contents(const struct stat& now, const struct stat& then);

/// A sequential reader of a file in large blocks of the caller's buffer.
struct block_reader {
  int fd;
  const char* name;
  struct stat status;  // of the file as it was opened
  unsigned char* block;
  std::size_t capacity;
  off_t block_start;  // file offset of block[0]
  std::size_t filled;
  std::size_t position;
  int read_error;
  bool ended;  // a read has come to the end of the file
};

/// Opens `name` with open_game_file for reading into `block`.
bool open_block_reader(const char* name, unsigned char* block, std::size_t capacity,
                       block_reader& reader, file_error& error);

/// The same, on a second descriptor of `fd`, a game file already open:
/// one the run holds a lease on cannot be opened again without waiting.
bool open_block_reader_on(int fd, const char* name, unsigned char* block, std::size_t capacity,
                          block_reader& reader, file_error& error);

/// Moves what is left after `position` to the front of the block and reads
/// until the block is full or the file ends; false on a read error, which
/// close_block_reader then reports.
bool refill_block(block_reader& reader);

/// Forgets what the block holds and goes on reading at `offset`.
bool reread_block_from(block_reader& reader, off_t offset);

bool close_block_reader(block_reader& reader, file_error& error);

}  // namespace zp
