// Replacing a file so that a crash or a full disk leaves the old one or the
// new one, whole: write a temporary beside it, sync it, rename it over.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstring>

#include "files/file_error.h"
#include "files/game_directory.h"

namespace zp {

/// Where a replacement is, changed only by enter() in durable_replace.cc.
/// The allowed moves, and the call that makes each:
///
///   unbegun  --begin_replace-------> open
///   open     --close_replace-------> closed
///   closed   --rename_over_target--> installed --undo_rename--> closed
///   open     <-exchange_with_target-> open_exchanged
///   closed   <-exchange_with_target-> closed_exchanged
///   open_exchanged --close_replace-> closed_exchanged
///   closed   --abandon_replace-----> abandoned (an open one is closed first)
///
/// The open states alone hold the temporary's descriptor. In an exchanged
/// one the temporary's name holds the file it replaced.
enum class replace_state {
  unbegun,
  open,
  closed,
  installed,
  open_exchanged,
  closed_exchanged,
  abandoned
};

struct durable_replace {
  replace_state state;
  game_directory* directory;  // told of each name the replacement changes
  int fd;                     // the temporary, in an open state; else -1
  const char* temporary;
  const char* target;
  std::size_t buffered;
  unsigned char* buffer;
  std::size_t capacity;
  bool has_model;  // else the new file gets what a new file gets
  uid_t owner;
  gid_t group;
  mode_t mode;
  off_t written;         // bytes handed to the temporary so far
  off_t writeback_from;  // where the next early writeback starts
};

/// Whether the temporary's name and the target's are swapped.
inline bool replace_exchanged(const durable_replace& replace) {
  return replace.state == replace_state::open_exchanged ||
         replace.state == replace_state::closed_exchanged;
}

/// Whether the new file holds the target's name, by a rename or an exchange.
inline bool replace_in_place(const durable_replace& replace) {
  return replace.state == replace_state::installed || replace_exchanged(replace);
}

/// Removes what an earlier run left at `temporary` (a symbolic link itself,
/// never its target). A leftover that is `game_file` under another name is
/// neither written nor removed: that is a failure naming both. A dry run
/// checks the leftover the same way and leaves it.
bool clear_leftover(game_directory& directory, const char* temporary, const char* game_file,
                    bool dry_run, file_error& error);

/// For a dry run, which begins no replacement: fails as begin_replace would
/// where this account may not create `temporary` in the current directory.
bool could_begin_replace(const char* temporary, file_error& error);

/// Creates `temporary` in the game's directory as a new file of this run,
/// readable by its owner only; when sealed it takes the owner, group and
/// permissions of `model`, or, without one, those a new file gets. Writes
/// are gathered in `buffer` of `capacity` bytes; one that would fill it goes
/// straight to the file.
bool begin_replace(durable_replace& replace, game_directory& directory, const char* temporary,
                   const char* target, const struct stat* model, unsigned char* buffer,
                   std::size_t capacity, file_error& error);

bool replace_write_through(durable_replace& replace, const void* bytes, std::size_t length,
                           file_error& error);

/// Appends `length` bytes to the temporary.
inline bool replace_write(durable_replace& replace, const void* bytes, std::size_t length,
                          file_error& error) {
  // Inline for the purge, which writes a record at a time on the first
  // night of a month; only a full buffer costs a call.
  if (replace.buffered + length < replace.capacity) {
    std::memcpy(replace.buffer + replace.buffered, bytes, length);
    replace.buffered += length;
    return true;
  }
  return replace_write_through(replace, bytes, length, error);
}

/// Forgets what the temporary was given, to be written anew from its start.
bool restart_replace(durable_replace& replace, file_error& error);

/// The free end of the gathering buffer, for a caller that fills it in
/// place: room for replace_room_bytes bytes, then replace_took.
inline unsigned char* replace_room(const durable_replace& replace) {
  return replace.buffer + replace.buffered;
}

inline std::size_t replace_room_bytes(const durable_replace& replace) {
  return replace.capacity - replace.buffered;
}

/// Counts `length` bytes put at replace_room, and writes the buffer out
/// once fewer than `next_length` bytes of room are left.
bool replace_took(durable_replace& replace, std::size_t length, std::size_t next_length,
                  file_error& error);

/// Appends `length` bytes of `source`, open at `fd`, from `offset`, inside
/// the kernel where it can.
bool replace_copy_from(durable_replace& replace, int fd, const char* source, off_t offset,
                       off_t length, file_error& error);

/// Writes out what is gathered, gives the temporary its final owner and
/// permissions and syncs it; it stays open, so that it can be leased, until
/// close_replace.
bool sync_replace(durable_replace& replace, file_error& error);

bool close_replace(durable_replace& replace, file_error& error);

/// sync_replace, then close_replace. On failure the temporary is removed.
bool seal_replace(durable_replace& replace, file_error& error);

/// Renames the sealed temporary over the target and syncs the directory.
bool install_replace(durable_replace& replace, file_error& error);

/// Renames the sealed temporary over the target, or to the target where
/// there is none; the directory is not synced.
bool rename_over_target(durable_replace& replace, file_error& error);

/// Takes back what rename_over_target did: the new file gets the
/// temporary's name again, and what it replaced, if anything, is gone.
bool undo_rename(durable_replace& replace);

/// Gives the sealed temporary to `name` (a second one replaces a file there).
bool move_temporary(durable_replace& replace, const char* name, file_error& error);

enum class exchange_result { exchanged, unsupported, failed };

/// Swaps the names of the temporary and the target in one step, or back
/// when they are swapped already; `unsupported` where the file system
/// cannot (NFS, SMB and many FUSE file systems), and nothing has changed.
exchange_result exchange_with_target(durable_replace& replace, file_error& error);

/// Syncs the current directory, so that its renames and removals so far
/// survive a crash.
bool sync_directory(file_error& error);

/// seal_replace, then install_replace. On failure the temporary is removed
/// and the target untouched.
bool commit_replace(durable_replace& replace, file_error& error);

/// Gives `from` the name `to`, which must be free, and syncs the directory.
bool rename_durably(game_directory& directory, const char* from, const char* to, file_error& error);

/// Removes `name` (a symbolic link itself, never its target) and syncs the
/// directory.
bool remove_durably(game_directory& directory, const char* name, file_error& error);

/// rename(2) of `from` to `to`, both told to the directory; errno as rename
/// left it.
int rename_noted(game_directory& directory, const char* from, const char* to);

/// unlink(2) of `name`, told to the directory; errno as unlink left it.
int remove_noted(game_directory& directory, const char* name);

/// Closes the temporary and removes it while it holds the new file; once
/// installed or exchanged it is left as it is.
void abandon_replace(durable_replace& replace);

/// Removes what an exchange put at the temporary's name: the file replaced.
void remove_replaced(durable_replace& replace);

}  // namespace zp
