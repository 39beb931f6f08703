#include "files/store_bulletin.h"

#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "files/file_size_signal.h"
#include "files/game_file_check.h"
#include "files/io_request.h"

namespace zp {
namespace {

bool write_all_at(int fd, const unsigned char* bytes, std::size_t length) {
  off_t offset = 0;
  while (length > 0) {
    const ssize_t n = pwrite(fd, bytes, one_request(length), offset);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      if (n == 0) {
        errno = EIO;
      }
      return false;
    }
    bytes += n;
    offset += n;
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

// True only when the file is read to its end and matches; one that cannot
// be read counts as different and is written, after the write's own checks.
bool holds_exactly(const bulletin_target& target, const bulletin_existing& existing,
                   const unsigned char* bytes, std::size_t length) {
  if (existing.status.st_size != static_cast<off_t>(length)) {
    return false;
  }
  // Without blocking, so that a FIFO swapped in since the check cannot stall
  // the run; reading one, or a directory, fails, and a file that has grown
  // or shrunk since reads as different.
  const int fd = openat(target.directory, target.name,
                        O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  bool same = true;
  unsigned char block[4096];
  for (std::size_t at = 0; same && at <= length;) {
    const ssize_t n = pread(fd, block, sizeof block, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      same = n == 0 && at == length;
      break;
    }
    const auto got = static_cast<std::size_t>(n);
    same = at + got <= length && std::memcmp(block, bytes + at, got) == 0;
    at += got;
    // A short read of a regular file that reaches the size it was seen to
    // have is its end; asking again would only return 0.
    if (same && got < sizeof block && at == length) {
      break;
    }
  }
  (void)close(fd);
  return same;
}

// The replacement keeps the old file's bits, and its owner and group as far
// as the run may give them, so that whoever wrote or read it still can.
bool copy_permissions(int fd, const bulletin_existing& existing) {
  if (!existing.present) {
    const mode_t mask = umask(0);
    (void)umask(mask);
    return fchmod(fd, 0666 & ~mask) == 0;
  }
  const struct stat& old = existing.status;
  mode_t mode = old.st_mode & 07777;
  if (fchown(fd, old.st_uid, old.st_gid) != 0 &&
      fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
    // The file stays in the run's group, which gets no more than others did.
    mode = (mode & ~static_cast<mode_t>(02070)) | ((mode & 07) << 3);
  }
  // After the owner, which clears the set-user and set-group bits.
  return fchmod(fd, mode) == 0;
}

bool sync_directory(const bulletin_target& target, file_error& error) {
  // Some file systems cannot sync a directory; that is not a lost write.
  if (target.directory_syncable && fsync(target.directory) != 0 && errno != EINVAL) {
    return fail(error, "writing", target.name, errno);
  }
  return true;
}

// A leftover of an earlier run is removed only when it is plainly one: a
// regular file of this user. Anything else at the name is someone's file.
bool clear_leftover(const bulletin_target& target, const char* temporary, bool dry_run,
                    file_error& error) {
  struct stat leftover;
  if (fstatat(target.directory, temporary, &leftover, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT || fail(error, "opening", temporary, errno);
  }
  if (!S_ISREG(leftover.st_mode) || leftover.st_uid != geteuid()) {
    return fail_because(error, "opening", temporary, "not this user's file to remove: ", temporary);
  }
  return dry_run || unlinkat(target.directory, temporary, 0) == 0 ||
         fail(error, "opening", temporary, errno);
}

// The temporary's name beside the target; false when it would be too long.
bool temporary_name(const bulletin_target& target, char (&temporary)[file_name_bytes + 16]) {
  const int named =
      std::snprintf(temporary, sizeof temporary, "%s%s", target.name, bulletin_temporary_suffix);
  return named >= 0 && static_cast<std::size_t>(named) < sizeof temporary && named <= NAME_MAX;
}

enum class renamed { done, failed, impossible };

bool abandon(const bulletin_target& target, const char* temporary, int fd) {
  if (fd >= 0) {
    (void)close(fd);
  }
  (void)unlinkat(target.directory, temporary, 0);
  return false;
}

bool fill_temporary(int fd, const bulletin_existing& existing, const unsigned char* bytes,
                    std::size_t length, const char* temporary, file_error& error) {
  // The permissions before the sync, so that the one sync keeps them too.
  if (!write_all_at(fd, bytes, length) || !copy_permissions(fd, existing) || fsync(fd) != 0) {
    return fail(error, "writing", temporary, errno);
  }
  return true;
}

renamed replace_by_rename(bulletin_target& target, const bulletin_existing& existing,
                          replacement_set* set, const char* path, const unsigned char* bytes,
                          std::size_t length, file_error& error) {
  char temporary[file_name_bytes + 16];
  if (!temporary_name(target, temporary)) {
    return existing.present ? renamed::impossible
                            : (fail(error, "opening", target.name, ENAMETOOLONG), renamed::failed);
  }
  if (!clear_leftover(target, temporary, false, error)) {
    return renamed::failed;
  }
  // Owner-only until it is whole; nothing planted at the name is followed.
  const int fd = openat(target.directory, temporary,
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (existing.present && (errno == EACCES || errno == EPERM)) {
      return renamed::impossible;
    }
    fail(error, "opening", target.name, errno);
    return renamed::failed;
  }
  if (!fill_temporary(fd, existing, bytes, length, temporary, error)) {
    abandon(target, temporary, fd);
    return renamed::failed;
  }
  if (close(fd) != 0) {
    fail(error, "writing", temporary, errno);
    abandon(target, temporary, -1);
    return renamed::failed;
  }
  if (renameat(target.directory, temporary, target.directory, target.name) != 0) {
    // A sticky directory lets no one but the owners replace another's file.
    const bool refused = errno == EACCES || errno == EPERM;
    if (!refused || !existing.present) {
      fail(error, "writing", temporary, errno);
    }
    abandon(target, temporary, -1);
    return refused && existing.present ? renamed::impossible : renamed::failed;
  }
  if (set != nullptr && target.directory_syncable) {
    return add_to_replacement_set(*set, target, path, error) ? renamed::done : renamed::failed;
  }
  return sync_directory(target, error) ? renamed::done : renamed::failed;
}

// Without a rename the old bytes are overwritten, but never cut away before
// the new ones are sure to fit: the space is reserved first, so that a full
// disk or a file-size limit leaves the old bulletin as it was.
bool write_in_place(int fd, const unsigned char* bytes, std::size_t length, file_error& error,
                    const char* name) {
  struct rlimit limit;
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      length > limit.rlim_cur) {
    return fail(error, "writing", name, EFBIG);
  }
  int reserved;
  do {
    reserved = fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(length));
  } while (reserved != 0 && errno == EINTR);
  if (reserved != 0 && errno != EOPNOTSUPP && errno != ENOSYS) {
    return fail(error, "writing", name, errno);
  }
  if (!write_all_at(fd, bytes, length) || ftruncate(fd, static_cast<off_t>(length)) != 0 ||
      fsync(fd) != 0) {
    return fail(error, "writing", name, errno);
  }
  return true;
}

// What storing the bulletin would meet, found without writing: a failure
// is one the opening would meet for want of permission.
bool foresee_storing(const bulletin_target& target, const bulletin_existing& existing,
                     file_error& error) {
  // A new bulletin is created in its directory; an old one is opened for
  // writing first, whichever way it is then replaced.
  const char* opened = existing.present ? target.name : ".";
  const int access = existing.present ? W_OK : W_OK | X_OK;
  if (faccessat(target.directory, opened, access, AT_EACCESS) != 0) {
    return fail(error, "opening", target.name, errno);
  }
  // What a replacement by rename would meet beside it.
  char temporary[file_name_bytes + 16];
  const bool by_rename =
      !existing.present || (existing.status.st_nlink == 1 && target.directory_syncable);
  if (!temporary_name(target, temporary)) {
    return existing.present || fail(error, "opening", target.name, ENAMETOOLONG);
  }
  return !by_rename || clear_leftover(target, temporary, true, error);
}

}  // namespace

bool store_bulletin(game_directory& directory, bulletin_target& target,
                    const bulletin_existing& existing, const unsigned char* bytes,
                    std::size_t length, bool dry_run, bool& changes, file_error& error,
                    replacement_set* set, const char* path) {
  changes = !existing.present || !holds_exactly(target, existing, bytes, length);
  if (!changes) {
    return true;
  }
  if (dry_run) {
    return foresee_storing(target, existing, error);
  }
  ignore_file_size_signal();
  if (!existing.present) {
    return replace_by_rename(target, existing, set, path, bytes, length, error) == renamed::done;
  }
  // Opened for writing first, whichever way it is then written, so that a
  // file the run may not write (one the sysop made read-only) is not
  // replaced by a rename either.
  const int fd = openat(target.directory, target.name,
                        O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    return fail(error, "opening", target.name, errno);
  }
  struct stat status;
  if (fstat(fd, &status) != 0) {
    fail(error, "opening", target.name, errno);
    (void)close(fd);
    return false;
  }
  if (!S_ISREG(status.st_mode)) {
    (void)close(fd);
    return fail_because(error, "opening", target.name, "is not a regular file");
  }
  // A game file linked at the name since it was judged is not written in place.
  char twin[file_name_bytes];
  if (is_game_file(directory, status, true, twin, true)) {
    (void)close(fd);
    return fail_because(error, "opening", target.name, "is a game file");
  }
  const renamed outcome =
      status.st_nlink > 1 || !target.directory_syncable
          ? renamed::impossible
          : replace_by_rename(target, existing, set, path, bytes, length, error);
  if (outcome != renamed::impossible) {
    (void)close(fd);
    return outcome == renamed::done;
  }
  const bool written = write_in_place(fd, bytes, length, error, target.name);
  if (close(fd) != 0 && written) {
    return fail(error, "writing", target.name, errno);
  }
  return written;
}

}  // namespace zp
