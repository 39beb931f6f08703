#include "files/bulletin_target.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

namespace zp {
namespace {

// The kernel's own limit on links followed in one path.
constexpr int most_links = 40;

bool open_directory(int at, const char* path, bulletin_target& target, file_error& error) {
  int fd = openat(at, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  bool syncable = true;
  if (fd < 0 && errno == EACCES) {
    // A directory the run may search and write but not list still takes a
    // new file; it only cannot be synced.
    fd = openat(at, path, O_PATH | O_DIRECTORY | O_CLOEXEC);
    syncable = false;
  }
  if (fd < 0) {
    return fail(error, "opening", path, errno);
  }
  close_bulletin_target(target);
  target.directory = fd;
  target.directory_syncable = syncable;
  return true;
}

// Splits `path` in place into its directory part (returned) and the name
// after the last slash, as open() reads them.
const char* split_off_name(char* path, const char** name) {
  char* slash = std::strrchr(path, '/');
  if (slash == nullptr) {
    *name = path;
    return ".";
  }
  *name = slash + 1;
  if (slash == path) {
    return "/";
  }
  *slash = '\0';
  return path;
}

// Takes one step: from `path`, relative to the open directory (or the
// current one when none is open yet), to its directory and name.
bool step_to(char* path, bulletin_target& target, file_error& error) {
  const char* name = nullptr;
  const char* directory = split_off_name(path, &name);
  if (*name == '\0') {
    // "dir/" names a directory, not a file to write.
    return fail(error, "opening", path, EISDIR);
  }
  if (std::strlen(name) >= sizeof target.name) {
    return fail(error, "opening", name, ENAMETOOLONG);
  }
  char kept[file_name_bytes];
  (void)std::snprintf(kept, sizeof kept, "%s", name);
  if (!open_directory(target.directory >= 0 ? target.directory : AT_FDCWD, directory, target,
                      error)) {
    return false;
  }
  (void)std::snprintf(target.name, sizeof target.name, "%s", kept);
  return true;
}

}  // namespace

bool resolve_bulletin_target(const char* path, bulletin_target& target, file_error& error) {
  target.directory = -1;
  target.directory_syncable = false;
  target.name[0] = '\0';
  char step[PATH_MAX];
  if (path[0] == '\0' || std::strlen(path) >= sizeof step) {
    return fail(error, "opening", path, path[0] == '\0' ? ENOENT : ENAMETOOLONG);
  }
  (void)std::snprintf(step, sizeof step, "%s", path);
  if (!step_to(step, target, error)) {
    close_bulletin_target(target);
    return false;
  }
  for (int links = 0;; ++links) {
    const ssize_t length = readlinkat(target.directory, target.name, step, sizeof step);
    if (length < 0) {
      // Not a link (EINVAL), or nothing there yet: this is the file.
      if (errno == EINVAL || errno == ENOENT) {
        return true;
      }
      fail(error, "opening", target.name, errno);
      close_bulletin_target(target);
      return false;
    }
    if (links == most_links || static_cast<std::size_t>(length) == sizeof step) {
      fail(error, "opening", target.name, links == most_links ? ELOOP : ENAMETOOLONG);
      close_bulletin_target(target);
      return false;
    }
    step[length] = '\0';
    // A link's text is read from the directory that holds the link.
    if (!step_to(step, target, error)) {
      close_bulletin_target(target);
      return false;
    }
  }
}

bool check_bulletin_target(const bulletin_target& target, bulletin_existing& existing,
                           file_error& error) {
  existing.present = false;
  if (fstatat(target.directory, target.name, &existing.status, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT || fail(error, "opening", target.name, errno);
  }
  if (S_ISDIR(existing.status.st_mode)) {
    return fail(error, "opening", target.name, EISDIR);
  }
  if (!S_ISREG(existing.status.st_mode)) {
    return fail_because(error, "opening", target.name, "is not a regular file");
  }
  existing.present = true;
  return true;
}

void close_bulletin_target(bulletin_target& target) {
  if (target.directory >= 0) {
    (void)close(target.directory);
    target.directory = -1;
  }
}

}  // namespace zp
