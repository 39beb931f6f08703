#include "files/directory_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "files/game_directory.h"
#include "files/game_file_check.h"
#include "files/game_files.h"
#include "files/test_seams.h"
#include "files/waiting.h"

namespace zp {
namespace {

// Stored only when it says more than the mode bits, which is always to let
// a named account or group in.
constexpr const char* access_acl = "system.posix_acl_access";
constexpr mode_t opened_by_others = S_IROTH | S_IWOTH;

bool fail_closing(int& fd, file_error& error, int code) {
  (void)close(fd);
  fd = -1;
  return fail(error, "locking", lock_file_name, code);
}

bool refuse_closing(int& fd, file_error& error, const char* reason) {
  (void)fail_closing(fd, error, 0);
  return fail_because(error, "locking", lock_file_name, reason);
}

// A lock file of a second name is another file too: player.dat's, which
// our own open would keep from its lease, or one that someone else may
// remove or replace with its other name, letting two runs overlap. Of a
// single link, no game file can be the same file but through a symbolic
// link, which each of them refuses when opened.
bool refuse_other_names(game_directory& directory, int& fd, const struct stat& status,
                        file_error& error) {
  if (status.st_nlink <= 1) {
    return true;
  }
  char twin[file_name_bytes];
  char reason[sizeof error.reason];
  if (is_game_file_besides_lock(directory, status, twin)) {
    (void)std::snprintf(reason, sizeof reason,
                        "is the same file as %s; remove %s while no zp_bull runs", twin,
                        lock_file_name);
  } else {
    (void)std::snprintf(reason, sizeof reason,
                        "has other hard links; remove %s while no zp_bull runs", lock_file_name);
  }
  return refuse_closing(fd, error, reason);
}

// False, the reason told and the file closed, when the open lock file is not
// one to use.
bool check_lock_file(game_directory& game, int& fd, const struct stat& directory,
                     struct stat& status, file_error& error) {
  if (fstat(fd, &status) != 0) {
    return fail_closing(fd, error, errno);
  }
  if (S_ISDIR(status.st_mode)) {
    return fail_closing(fd, error, EISDIR);
  }
  if (!S_ISREG(status.st_mode)) {
    return refuse_closing(fd, error, "is not a regular file");
  }
  if (!refuse_other_names(game, fd, status, error)) {
    return false;
  }
  // Another account's file of another group may be open to anyone, and so
  // held by anyone. Who the run is is asked only of a lock of another group
  // than the directory's, which an ordinary night's is not.
  if (status.st_gid != directory.st_gid) {
    const uid_t self = geteuid();
    if (self != 0 && status.st_uid != self) {
      (void)fail_closing(fd, error, 0);
      return fail_not_ours(error, "lock", lock_file_name, status.st_uid);
    }
  }
  return true;
}

// Whoever else may open the lock may hold it, and hold off every night.
// Its owner and root take that back before they lock it: the ACL goes
// first, since a mode set over it would only narrow its mask.
bool keep_others_out(int& fd, const struct stat& status, bool dry_run, lock_access& access,
                     file_error& error) {
  const ssize_t acl = fgetxattr(fd, access_acl, nullptr, 0);
  if (acl < 0 && errno != ENODATA && errno != ENOTSUP) {
    return fail_closing(fd, error, errno);
  }
  if (acl < 0 && (status.st_mode & opened_by_others) == 0) {
    access = lock_access::game_only;
    return true;
  }
  const uid_t self = geteuid();
  if (self != 0 && self != status.st_uid) {
    access = lock_access::left_open;
    return true;
  }
  if (dry_run) {
    access = lock_access::would_set_back;
    return true;
  }
  if (acl >= 0 && fremovexattr(fd, access_acl) != 0 && errno != ENODATA) {
    return fail_closing(fd, error, errno);
  }
  if (fchmod(fd, lock_file_mode) != 0) {
    return fail_closing(fd, error, errno);
  }
  access = lock_access::set_back;
  return true;
}

// A lock file that is not there and cannot be made: told by its owner when
// it is there after all, else by the reason.
bool explain_unopened_lock(int open_errno, file_error& error) {
  struct stat entry;
  if (fstatat(AT_FDCWD, lock_file_name, &entry, AT_SYMLINK_NOFOLLOW) != 0) {
    return fail(error, "locking", lock_file_name, open_errno);
  }
  if (S_ISLNK(entry.st_mode)) {
    return fail_because(error, "locking", lock_file_name, "is a symbolic link");
  }
  return open_errno == EACCES ? fail_not_ours(error, "lock", lock_file_name, entry.st_uid)
                              : fail(error, "locking", lock_file_name, open_errno);
}

// The lock is a file of the program's own rather than the directory, which
// any account that may open the directory could lock. It is made once, for
// the run's user and the directory's group, and never written, removed or
// replaced: a run that locked the file another had already opened would
// overlap it. `fd` is left -1 when the run cannot make it because it cannot
// write the directory at all: such a run locks the directory, as before
// there was a lock file, since it can change nothing there.
bool open_lock_file(game_directory& game, int& fd, struct stat& status, bool dry_run,
                    file_error& error) {
  struct stat directory;
  if (stat(".", &directory) != 0) {
    return fail(error, "locking", lock_file_name, errno);
  }
  constexpr int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  // It is there on every night but the first.
  fd = open(lock_file_name, flags);
  if (fd >= 0) {
    return check_lock_file(game, fd, directory, status, error);
  }
  if (errno != ENOENT) {
    return explain_unopened_lock(errno, error);
  }
  // A dry run makes nothing: it locks the directory instead.
  if (dry_run) {
    fd = -1;
    return true;
  }
  // Made before the directory is listed, so no listing is told of it.
  fd = open(lock_file_name, flags | O_CREAT | O_EXCL, lock_file_mode);
  if (fd >= 0) {
    // A run's user outside the directory's group keeps its own group.
    if (fchown(fd, static_cast<uid_t>(-1), directory.st_gid) != 0 && errno != EPERM) {
      return fail_closing(fd, error, errno);
    }
    // Not left to the umask: the game's group must be able to open it too.
    if (fchmod(fd, lock_file_mode) != 0) {
      return fail_closing(fd, error, errno);
    }
    return check_lock_file(game, fd, directory, status, error);
  }
  const int create_errno = errno;
  if (create_errno == EEXIST) {
    fd = open(lock_file_name, flags);
    return fd >= 0 ? check_lock_file(game, fd, directory, status, error)
                   : explain_unopened_lock(errno, error);
  }
  struct stat entry;
  const bool absent =
      fstatat(AT_FDCWD, lock_file_name, &entry, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
  if (absent && (create_errno == EACCES || create_errno == EROFS)) {
    fd = -1;
    return true;
  }
  return explain_unopened_lock(create_errno, error);
}

// A run that cannot write the directory: named as getcwd gives it, since
// "." tells nothing in a mailed log.
bool open_directory_lock(int& fd, char (&directory_name)[file_name_bytes], file_error& error) {
  if (getcwd(directory_name, sizeof directory_name) == nullptr) {
    (void)std::snprintf(directory_name, sizeof directory_name, ".");
  }
  fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return fd >= 0 || fail(error, "locking", directory_name, errno);
}

// Who holds it cannot be seen; who may hold it can, and a lock that anyone
// could open leaves only fuser to tell.
bool fail_held(lock_access access, const struct stat& status, file_error& error) {
  if (access != lock_access::set_back && access != lock_access::left_open) {
    fail(error, "locking", lock_file_name, EWOULDBLOCK);
    error.held_elsewhere = true;
    error.owner = status.st_uid;
    return false;
  }
  char reason[sizeof error.reason];
  (void)std::snprintf(
      reason, sizeof reason,
      "held for %d seconds; its mode %s any account open it (%s): fuser -v %s "
      "names the holder",
      wait_seconds(), access == lock_access::set_back ? "let" : "lets",
      access == lock_access::set_back ? "now 0660" : "a run as its owner sets it to 0660",
      lock_file_name);
  return fail_because(error, "locking", lock_file_name, reason);
}

}  // namespace

bool lock_game_directory(game_directory& directory, bool dry_run, lock_access& access,
                         file_error& error) {
  // Held until the run ends, when the kernel lets it go.
  static int lock = -1;
  access = lock_access::game_only;
  struct stat status;
  if (!open_lock_file(directory, lock, status, dry_run, error)) {
    return false;
  }
  const bool on_directory = lock < 0;
  char directory_name[file_name_bytes];
  if (on_directory && !open_directory_lock(lock, directory_name, error)) {
    return false;
  }
  reach_step("lock file open");
  if (!on_directory && !keep_others_out(lock, status, dry_run, access, error)) {
    return false;
  }
  // A dry run shares the lock with other dry runs, and never waits: a run
  // in progress is told at once.
  const deadline limit = deadline_in(dry_run ? 0 : wait_seconds());
  while (flock(lock, (dry_run ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0) {
    // A file system without locks (some network ones) runs unlocked, as
    // everywhere before there was a lock.
    if (errno == ENOLCK || errno == EOPNOTSUPP) {
      return true;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
      return fail(error, "locking", on_directory ? directory_name : lock_file_name, errno);
    }
    if ((dry_run && errno == EWOULDBLOCK) || deadline_passed(limit)) {
      if (on_directory || dry_run) {
        return fail_because(error, "locking", on_directory ? directory_name : lock_file_name,
                            "another run of zp_bull is using it");
      }
      return fail_held(access, status, error);
    }
    pause_milliseconds(50);
  }
  reach_step("locked");
  return true;
}

}  // namespace zp
