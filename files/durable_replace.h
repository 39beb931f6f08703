// Replacing a file so that a crash or a full disk leaves the old one or the
// new one, whole: write a temporary beside it, sync it, rename it over.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstring>

#include "files/file_error.h"

namespace zp {

struct durable_replace {
  int fd;
  const char* temporary;
  const char* target;
  std::size_t buffered;
  unsigned char* buffer;
  std::size_t capacity;
  bool installed;       // renamed over the target
  bool holds_previous;  // the temporary's name now holds the file it replaced
  bool has_model;       // else the new file gets what a new file gets
  uid_t owner;
  gid_t group;
  mode_t mode;
  off_t written;         // bytes handed to the temporary so far
  off_t writeback_from;  // where the next early writeback starts
};

/// Removes what an earlier run left at `temporary` (a symbolic link itself,
/// never its target). A leftover that is `game_file` under another name is
/// neither written nor removed: that is a failure naming both.
bool clear_leftover(const char* temporary, const char* game_file, file_error& error);

/// Creates `temporary` as a new file of this run, readable by its owner
/// only; when sealed it takes the owner, group and permissions of `model`,
/// or, without one, those a new file gets. Writes are gathered in `buffer`
/// of `capacity` bytes; one that would fill it goes straight to the file.
bool begin_replace(durable_replace& replace, const char* temporary, const char* target,
                   const struct stat* model, unsigned char* buffer, std::size_t capacity,
                   file_error& error);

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
/// permissions, syncs and closes it.
bool seal_replace(durable_replace& replace, file_error& error);

/// Renames the sealed temporary over the target and syncs the directory.
bool install_replace(durable_replace& replace, file_error& error);

/// Like install_replace, but the file it replaces takes the temporary's
/// name, so that undo_install can put it back; abandon_replace removes it.
bool install_replace_undoably(durable_replace& replace, file_error& error);

/// Puts back what install_replace_undoably replaced (or removes the file it
/// installed where there was none), as if it had never been installed.
void undo_install(durable_replace& replace);

/// seal_replace, then install_replace. On failure the temporary is removed
/// and the target untouched.
bool commit_replace(durable_replace& replace, file_error& error);

/// Syncs the current directory, so that its renames and removals so far
/// survive a crash.
bool sync_directory(file_error& error);

/// Gives `from` the name `to`, which must be free, and syncs the directory.
bool rename_durably(const char* from, const char* to, file_error& error);

/// Removes `name` (a symbolic link itself, never its target) and syncs the
/// directory.
bool remove_durably(const char* name, file_error& error);

/// Closes and removes the temporary, or what it replaced once it is
/// installed undoably; a target not installed stays as it was.
void abandon_replace(durable_replace& replace);

}  // namespace zp
