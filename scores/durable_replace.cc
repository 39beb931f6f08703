/*
 * Replaces a file in the current directory by way of a temporary. Writes collect in the caller's
 * buffer and reach the temporary when it overflows or at the commit, which syncs, closes, renames
 * and syncs the directory, in that order. After a failed `replace_write` the caller must call
 * `abandon_replace`; a commit that fails before the rename does so itself.
 */
#include "scores/durable_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace zp {
namespace {

// One write() may take only part of the bytes, so the loop goes on from where it stopped, and
// repeats a call that a signal interrupted.
bool write_all(int fd, const unsigned char* bytes, std::size_t length) {
  while (length > 0) {
    const ssize_t n = write(fd, bytes, length);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      return false;
    }
    bytes += n;
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

bool flush_buffer(durable_replace& replace, file_error& error) {
  if (!write_all(replace.fd, replace.buffer, replace.buffered)) {
    return fail(error, "writing", replace.temporary, errno);
  }
  replace.buffered = 0;
  return true;
}

// The new file keeps the old one's mode, and its owner where we may set it,
// so the game can still write it after a run as root.
void copy_permissions(int fd, const char* target) {
  // Without a target the new file keeps the mode open() gave it. A failure here is not reported,
  // and the replacement goes on.
  struct stat status;
  if (stat(target, &status) != 0) {
    return;
  }
  if (fchmod(fd, status.st_mode & 07777) != 0) {
    return;
  }
  if (geteuid() == 0 && fchown(fd, status.st_uid, status.st_gid) != 0) {
    return;
  }
}

bool sync_directory(file_error& error) {
  const int fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return fail(error, "syncing", ".", errno);
  }
  // Some file systems cannot sync a directory; that is not a lost write.
  const bool synced = fsync(fd) == 0 || errno == EINVAL;
  // Saved because close() may overwrite errno.
  const int sync_errno = errno;
  if (close(fd) != 0 || !synced) {
    return fail(error, "syncing", ".", synced ? errno : sync_errno);
  }
  return true;
}

}  // namespace

bool begin_replace(durable_replace& replace, const char* temporary, const char* target,
                   unsigned char* buffer, std::size_t capacity, file_error& error) {
  replace = durable_replace{-1, temporary, target, 0, buffer, capacity};
  // Truncation drops what an earlier run left under this name; a symbolic link there makes the
  // open fail instead of being followed.
  replace.fd = open(temporary, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (replace.fd < 0) {
    return fail(error, "creating", temporary, errno);
  }
  copy_permissions(replace.fd, target);
  return true;
}

bool replace_write(durable_replace& replace, const void* bytes, std::size_t length,
                   file_error& error) {
  // Flushing first keeps the bytes in order. With a capacity of 32 and 20 buffered, 12 more still
  // fit, but 13 force a flush. A write of 32 or more always finds the buffer empty and bypasses
  // it.
  if (replace.buffered + length > replace.capacity && !flush_buffer(replace, error)) {
    return false;
  }
  if (length >= replace.capacity) {
    if (!write_all(replace.fd, static_cast<const unsigned char*>(bytes), length)) {
      return fail(error, "writing", replace.temporary, errno);
    }
    return true;
  }
  std::memcpy(replace.buffer + replace.buffered, bytes, length);
  replace.buffered += length;
  return true;
}

bool commit_replace(durable_replace& replace, file_error& error) {
  if (!flush_buffer(replace, error)) {
    abandon_replace(replace);
    return false;
  }
  // Must precede the rename, or a crash could leave the target's name on incomplete data.
  if (fsync(replace.fd) != 0) {
    fail(error, "writing", replace.temporary, errno);
    abandon_replace(replace);
    return false;
  }
  const int fd = replace.fd;
  // Cleared before close() so that `abandon_replace` cannot close the descriptor a second time.
  replace.fd = -1;
  if (close(fd) != 0) {
    fail(error, "writing", replace.temporary, errno);
    abandon_replace(replace);
    return false;
  }
  // rename() swaps the names in one step: there is no moment without a target.
  if (rename(replace.temporary, replace.target) != 0) {
    fail(error, "renaming", replace.temporary, errno);
    abandon_replace(replace);
    return false;
  }
  return sync_directory(error);
}

void abandon_replace(durable_replace& replace) {
  if (replace.fd >= 0) {
    (void)close(replace.fd);
    replace.fd = -1;
  }
  (void)unlink(replace.temporary);
}

}  // namespace zp
