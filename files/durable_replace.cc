// In order: the state's one changer (enter) and the writes behind the
// gathering buffer; the directory sync and a leftover's removal; the
// replacement's life, from begin_replace through writing, sealing and
// installing or exchanging; renames and removals that sync; giving up.
#include "files/durable_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "files/file_size_signal.h"
#include "files/game_directory.h"
#include "files/game_file_check.h"
#include "files/io_request.h"
#include "files/same_file.h"

namespace zp {
namespace {

// Every name the run creates, removes or renames is told to the directory,
// whether the call worked or not, so that it is looked at again.
void names_changed(game_directory& directory, const char* first, const char* second = nullptr) {
  const int call_errno = errno;
  note_name_changed(directory, first);
  if (second != nullptr) {
    note_name_changed(directory, second);
  }
  errno = call_errno;
}

[[maybe_unused]] bool may_enter(replace_state from, replace_state next) {
  switch (next) {
    case replace_state::open:
      return from == replace_state::unbegun || from == replace_state::open_exchanged;
    case replace_state::closed:
      return from == replace_state::open || from == replace_state::installed ||
             from == replace_state::closed_exchanged;
    case replace_state::installed:
    case replace_state::abandoned:
      return from == replace_state::closed;
    case replace_state::open_exchanged:
      return from == replace_state::open;
    case replace_state::closed_exchanged:
      return from == replace_state::closed || from == replace_state::open_exchanged;
    case replace_state::unbegun:
      break;
  }
  return false;
}

// The one place the state changes; the descriptor is open in the open states only.
void enter(durable_replace& replace, replace_state next) {
  assert(may_enter(replace.state, next));
  replace.state = next;
  assert((replace.fd >= 0) ==
         (next == replace_state::open || next == replace_state::open_exchanged));
}

bool write_all(int fd, const unsigned char* bytes, std::size_t length) {
  while (length > 0) {
    const ssize_t n = write(fd, bytes, one_request(length));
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

// A large temporary is written to disk while the rest is still being read,
// instead of all at once by the final fsync; that fsync alone says whether
// it got there, so the hint's own result does not matter.
constexpr off_t writeback_step = off_t{8} << 20;

void count_written(durable_replace& replace, off_t length) {
  replace.written += length;
#ifdef SYNC_FILE_RANGE_WRITE
  if (replace.written - replace.writeback_from >= writeback_step) {
    (void)sync_file_range(replace.fd, replace.writeback_from,
                          replace.written - replace.writeback_from, SYNC_FILE_RANGE_WRITE);
    replace.writeback_from = replace.written;
  }
#endif
}

bool write_out(durable_replace& replace, const unsigned char* bytes, std::size_t length,
               file_error& error) {
  if (!write_all(replace.fd, bytes, length)) {
    return fail(error, "writing", replace.temporary, errno);
  }
  count_written(replace, static_cast<off_t>(length));
  return true;
}

bool flush_buffer(durable_replace& replace, file_error& error) {
  if (!write_out(replace, replace.buffer, replace.buffered, error)) {
    return false;
  }
  replace.buffered = 0;
  return true;
}

// The new file keeps the old one's owner, group and mode, so that the game
// can still write it; it gets them only once its bytes are all there, so
// that no one else can read it half-written.
bool give_final_permissions(const durable_replace& replace) {
  if (!replace.has_model) {
    const mode_t mask = umask(0);
    (void)umask(mask);
    return fchmod(replace.fd, 0666 & ~mask) == 0;
  }
  if (fchown(replace.fd, replace.owner, replace.group) != 0) {
    return false;
  }
  // After the owner, which clears the set-user and set-group bits.
  return fchmod(replace.fd, replace.mode & 07777) == 0;
}

// Copies through the buffer where the kernel cannot copy between the files.
bool copy_by_reading(durable_replace& replace, int fd, const char* source, off_t offset,
                     off_t length, file_error& error) {
  while (length > 0) {
    if (replace.buffered == replace.capacity && !flush_buffer(replace, error)) {
      return false;
    }
    const std::size_t want = one_request(length, replace.capacity - replace.buffered);
    const ssize_t n = pread(fd, replace.buffer + replace.buffered, want, offset);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      // The file is shorter than it was a moment ago; that is a read error.
      return fail(error, "reading", source, n < 0 ? errno : EIO);
    }
    replace.buffered += static_cast<std::size_t>(n);
    offset += n;
    length -= n;
  }
  return true;
}

}  // namespace

bool sync_directory(file_error& error) {
  const int fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return fail(error, "syncing", ".", errno);
  }
  // Some file systems cannot sync a directory; that is not a lost write.
  const bool synced = fsync(fd) == 0 || errno == EINVAL;
  const int sync_errno = errno;
  if (close(fd) != 0 || !synced) {
    return fail(error, "syncing", ".", synced ? errno : sync_errno);
  }
  return true;
}

bool clear_leftover(game_directory& directory, const char* temporary, const char* game_file,
                    bool dry_run, file_error& error) {
  if (listed_as_absent(directory, temporary)) {
    return true;
  }
  struct stat leftover[2];
  if (lstat(temporary, &leftover[0]) != 0) {
    return errno == ENOENT || fail(error, "creating", temporary, errno);
  }
  // Compared with and without following links, both ways, so that neither a
  // hard link nor a symbolic link on either side hides the game's file.
  const bool leftover_resolves = stat(temporary, &leftover[1]) == 0;
  struct stat game[2];
  const bool game_there = lstat(game_file, &game[0]) == 0;
  const bool game_resolves = game_there && stat(game_file, &game[1]) == 0;
  for (int t = 0; t < (leftover_resolves ? 2 : 1); ++t) {
    for (int g = 0; g < (game_resolves ? 2 : game_there ? 1 : 0); ++g) {
      if (same_file(leftover[t], game[g])) {
        return fail_because(error, "creating", temporary, "it is the same file as ", game_file);
      }
    }
  }
  // Nor may it be any other game file, in any spelling, or the configuration.
  char twin[file_name_bytes];
  for (int t = 0; t < (leftover_resolves ? 2 : 1); ++t) {
    if (is_game_file(directory, leftover[t], false, twin)) {
      return fail_because(error, "creating", temporary, "it is the same file as ", twin);
    }
  }
  if (dry_run) {
    return true;
  }
  if (remove_noted(directory, temporary) != 0) {
    return fail(error, "creating", temporary, errno);
  }
  return true;
}

bool could_begin_replace(const char* temporary, file_error& error) {
  // As creating the temporary would fail, for want of permission to.
  if (faccessat(AT_FDCWD, ".", W_OK | X_OK, AT_EACCESS) != 0) {
    return fail(error, "creating", temporary, errno);
  }
  return true;
}

bool begin_replace(durable_replace& replace, game_directory& directory, const char* temporary,
                   const char* target, const struct stat* model, unsigned char* buffer,
                   std::size_t capacity, file_error& error) {
  replace = durable_replace{};
  replace.directory = &directory;
  replace.fd = -1;
  replace.temporary = temporary;
  replace.target = target;
  replace.buffer = buffer;
  replace.capacity = capacity;
  if (model != nullptr) {
    replace.has_model = true;
    replace.owner = model->st_uid;
    replace.group = model->st_gid;
    replace.mode = model->st_mode;
  }
  ignore_file_size_signal();
  // Only a file this run made is ever written: nothing planted at the name
  // is truncated, followed or reused, and no one else can read it meanwhile.
  replace.fd = open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  names_changed(directory, temporary);
  if (replace.fd < 0) {
    return fail(error, "creating", temporary, errno);
  }
  enter(replace, replace_state::open);
  return true;
}

bool replace_write_through(durable_replace& replace, const void* bytes, std::size_t length,
                           file_error& error) {
  if (replace.buffered + length > replace.capacity && !flush_buffer(replace, error)) {
    return false;
  }
  if (length >= replace.capacity) {
    return write_out(replace, static_cast<const unsigned char*>(bytes), length, error);
  }
  std::memcpy(replace.buffer + replace.buffered, bytes, length);
  replace.buffered += length;
  return true;
}

bool restart_replace(durable_replace& replace, file_error& error) {
  assert(replace.state == replace_state::open);
  replace.buffered = 0;
  if (replace.written == 0) {
    return true;
  }
  if (ftruncate(replace.fd, 0) != 0 || lseek(replace.fd, 0, SEEK_SET) != 0) {
    return fail(error, "writing", replace.temporary, errno);
  }
  replace.written = 0;
  replace.writeback_from = 0;
  return true;
}

bool replace_took(durable_replace& replace, std::size_t length, std::size_t next_length,
                  file_error& error) {
  replace.buffered += length;
  return replace.capacity - replace.buffered >= next_length || flush_buffer(replace, error);
}

bool replace_copy_from(durable_replace& replace, int fd, const char* source, off_t offset,
                       off_t length, file_error& error) {
  if (!flush_buffer(replace, error)) {
    return false;
  }
  while (length > 0) {
    // A length past what a 32-bit size_t holds goes in several requests.
    const ssize_t n =
        copy_file_range(fd, &offset, replace.fd, nullptr, one_request(length, largest_request), 0);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
      return copy_by_reading(replace, fd, source, offset, length, error);
    }
    if (n < 0) {
      return fail(error, "writing", replace.temporary, errno);
    }
    if (n == 0) {
      return fail(error, "reading", source, EIO);
    }
    count_written(replace, n);
    length -= n;
  }
  return true;
}

bool sync_replace(durable_replace& replace, file_error& error) {
  assert(replace.state == replace_state::open);
  if (!flush_buffer(replace, error)) {
    return false;
  }
  if (!give_final_permissions(replace) || fsync(replace.fd) != 0) {
    return fail(error, "writing", replace.temporary, errno);
  }
  return true;
}

bool close_replace(durable_replace& replace, file_error& error) {
  const int fd = replace.fd;
  if (fd < 0) {
    return true;
  }
  replace.fd = -1;
  enter(replace, replace.state == replace_state::open ? replace_state::closed
                                                      : replace_state::closed_exchanged);
  return close(fd) == 0 || fail(error, "writing", replace.temporary, errno);
}

bool seal_replace(durable_replace& replace, file_error& error) {
  if (!sync_replace(replace, error) || !close_replace(replace, error)) {
    abandon_replace(replace);
    return false;
  }
  return true;
}

bool rename_over_target(durable_replace& replace, file_error& error) {
  // rename() swaps the names in one step: there is no moment without a target.
  const int renamed = rename(replace.temporary, replace.target);
  names_changed(*replace.directory, replace.temporary, replace.target);
  if (renamed != 0) {
    return fail(error, "renaming", replace.temporary, errno);
  }
  enter(replace, replace_state::installed);
  return true;
}

bool install_replace(durable_replace& replace, file_error& error) {
  if (!rename_over_target(replace, error)) {
    abandon_replace(replace);
    return false;
  }
  return sync_directory(error);
}

bool undo_rename(durable_replace& replace) {
  if (replace.state == replace_state::installed && rename(replace.target, replace.temporary) == 0) {
    enter(replace, replace_state::closed);
  }
  names_changed(*replace.directory, replace.temporary, replace.target);
  return replace.state != replace_state::installed;
}

bool move_temporary(durable_replace& replace, const char* name, file_error& error) {
  assert(replace.state == replace_state::closed);
  const int renamed = rename_noted(*replace.directory, replace.temporary, name);
  if (renamed != 0) {
    return fail(error, "renaming", replace.temporary, errno);
  }
  replace.temporary = name;
  return true;
}

exchange_result exchange_with_target(durable_replace& replace, file_error& error) {
  assert(replace.state != replace_state::unbegun && replace.state != replace_state::installed &&
         replace.state != replace_state::abandoned);
  const int exchanged =
      renameat2(AT_FDCWD, replace.temporary, AT_FDCWD, replace.target, RENAME_EXCHANGE);
  names_changed(*replace.directory, replace.temporary, replace.target);
  if (exchanged != 0) {
    if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) {
      return exchange_result::unsupported;
    }
    fail(error, "renaming", replace.temporary, errno);
    return exchange_result::failed;
  }
  switch (replace.state) {
    case replace_state::open:
      enter(replace, replace_state::open_exchanged);
      break;
    case replace_state::open_exchanged:
      enter(replace, replace_state::open);
      break;
    case replace_state::closed:
      enter(replace, replace_state::closed_exchanged);
      break;
    default:
      enter(replace, replace_state::closed);
      break;
  }
  return exchange_result::exchanged;
}

bool commit_replace(durable_replace& replace, file_error& error) {
  return seal_replace(replace, error) && install_replace(replace, error);
}

bool rename_durably(game_directory& directory, const char* from, const char* to,
                    file_error& error) {
  names_changed(directory, from, to);
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) != 0) {
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
      return fail(error, "renaming", from, errno);
    }
    // Without RENAME_NOREPLACE a hard link is the rename that never
    // replaces; the old name then goes.
    if (link(from, to) != 0) {
      return fail(error, "renaming", from, errno);
    }
    if (unlink(from) != 0) {
      const int unlink_errno = errno;
      (void)unlink(to);
      return fail(error, "renaming", from, unlink_errno);
    }
  }
  return sync_directory(error);
}

int rename_noted(game_directory& directory, const char* from, const char* to) {
  const int renamed = rename(from, to);
  names_changed(directory, from, to);
  return renamed;
}

int remove_noted(game_directory& directory, const char* name) {
  const int removed = unlink(name);
  names_changed(directory, name);
  return removed;
}

bool remove_durably(game_directory& directory, const char* name, file_error& error) {
  names_changed(directory, name);
  if (unlink(name) != 0) {
    return fail(error, "removing", name, errno);
  }
  return sync_directory(error);
}

void abandon_replace(durable_replace& replace) {
  file_error ignored;
  (void)close_replace(replace, ignored);
  if (replace.state == replace_state::closed) {
    (void)remove_noted(*replace.directory, replace.temporary);
    enter(replace, replace_state::abandoned);
  }
}

void remove_replaced(durable_replace& replace) {
  if (replace_exchanged(replace)) {
    (void)remove_noted(*replace.directory, replace.temporary);
  }
}

}  // namespace zp
