// In order: the walk of a bulletin's path one name at a time, each folder
// and link judged on the way (walk, step, walk_path); the target it ends at
// (resolve_bulletin_target, the game-file and regular-file checks); where a
// bulletin went, so that no later one takes its place (bulletin_place);
// the guarded walk that judges the configuration's path by its owner.
#include "files/bulletin_target.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "files/game_directory.h"
#include "files/game_file_check.h"
#include "files/same_file.h"

namespace zp {
namespace {

// The kernel's own limit on links followed in one path.
constexpr int most_links = 40;
constexpr int passing_flags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The path is walked one name at a time, as the kernel would, so that every
// symbolic link on the way is seen, and in a run as root judged by its owner.
struct walk {
  char rest[2 * PATH_MAX];  // what is left to walk, links replaced by their text
  std::size_t at;
  int directory;  // the directory reached so far
  int links;
  bool last_found;  // what the last name is, when the walk ends
  struct stat last;
  path_guard* guard;     // nullptr: a bulletin's walk
  char where[PATH_MAX];  // with a guard: the directory reached, for messages
};

// Everyone but root and the one account allowed is another writer; a sticky
// directory still lets them add names.
bool others_can_write(const struct stat& directory, uid_t also_allowed) {
  const bool owner_allowed = directory.st_uid == 0 || directory.st_uid == also_allowed;
  return (directory.st_mode & (S_IWGRP | S_IWOTH)) != 0 ||
         ((directory.st_mode & S_IWUSR) != 0 && !owner_allowed);
}

void note_broken(walk& w, bool by_link, const struct stat& status) {
  path_guard& guard = *w.guard;
  if (guard.broken) {
    return;
  }
  guard.broken = true;
  guard.by_link = by_link;
  guard.status = status;
  (void)std::snprintf(guard.place, sizeof guard.place, "%s", w.where[0] != '\0' ? w.where : "/");
}

// With a guard, each directory entered is judged as it is reached.
bool judge_directory(walk& w) {
  struct stat status;
  if (w.guard == nullptr) {
    return true;
  }
  if (fstat(w.directory, &status) != 0) {
    return false;
  }
  if (others_can_write(status, w.guard->also_allowed)) {
    note_broken(w, false, status);
  }
  return true;
}

// `where` follows the walk: a name appended, or reset by an absolute link.
void move_where(walk& w, const char* name) {
  if (w.guard == nullptr) {
    return;
  }
  const std::size_t length = std::strlen(w.where);
  (void)std::snprintf(w.where + length, sizeof w.where - length, "/%s", name);
}

bool walk_fails(walk& w, const char* name, int code, file_error& error) {
  (void)close(w.directory);
  w.directory = -1;
  return fail(error, "opening", name, code);
}

bool enter(walk& w, int directory) {
  if (directory < 0) {
    return false;
  }
  (void)close(w.directory);
  w.directory = directory;
  return true;
}

// The link's text takes the place of its name in what is left to walk, and
// is read from the directory that holds the link.
bool follow_link(walk& w, const char* name, std::size_t name_end, const struct stat& link,
                 file_error& error) {
  if (w.guard != nullptr) {
    if (link.st_uid != 0 && link.st_uid != w.guard->also_allowed) {
      note_broken(w, true, link);
    }
  } else if (geteuid() == 0 && link.st_uid != 0) {
    (void)walk_fails(w, name, 0, error);
    return fail_because(error, "opening", name, "is a symbolic link not owned by root");
  }
  if (++w.links > most_links) {
    return walk_fails(w, name, ELOOP, error);
  }
  char text[PATH_MAX];
  const ssize_t length = readlinkat(w.directory, name, text, sizeof text);
  if (length <= 0 || static_cast<std::size_t>(length) == sizeof text) {
    return walk_fails(w, name, length < 0 ? errno : length == 0 ? ENOENT : ENAMETOOLONG, error);
  }
  text[length] = '\0';
  char joined[sizeof w.rest];
  const int needed = std::snprintf(joined, sizeof joined, "%s%s", text, w.rest + name_end);
  if (needed < 0 || static_cast<std::size_t>(needed) >= sizeof joined) {
    return walk_fails(w, name, ENAMETOOLONG, error);
  }
  std::memcpy(w.rest, joined, static_cast<std::size_t>(needed) + 1);
  w.at = 0;
  if (text[0] == '/') {
    if (!enter(w, open("/", passing_flags))) {
      return walk_fails(w, name, errno, error);
    }
    w.where[0] = '\0';
    if (!judge_directory(w)) {
      return walk_fails(w, name, errno, error);
    }
  }
  return true;
}

// One step: into a directory, through a link, or onto the last name, which
// ends the walk (`ended`).
bool step(walk& w, bool& ended, file_error& error) {
  while (w.rest[w.at] == '/') {
    ++w.at;
  }
  if (w.rest[w.at] == '\0') {
    // "dir/" names a directory, not a file to write.
    return walk_fails(w, w.rest, EISDIR, error);
  }
  std::size_t end = w.at;
  while (w.rest[end] != '\0' && w.rest[end] != '/') {
    ++end;
  }
  char name[NAME_MAX + 1];
  if (end - w.at > NAME_MAX) {
    return walk_fails(w, w.rest + w.at, ENAMETOOLONG, error);
  }
  std::memcpy(name, w.rest + w.at, end - w.at);
  name[end - w.at] = '\0';
  const bool last = w.rest[end] == '\0';
  const bool dots = std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
  struct stat status;
  if (dots) {
    if (last) {
      return walk_fails(w, name, EISDIR, error);
    }
  } else if (fstatat(w.directory, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
    // Nothing there yet at the end: this is the file to make; with only
    // slashes after it, it would have to be a directory.
    const int code = errno;
    ended = code == ENOENT && last;
    w.last_found = false;
    const bool directory_wanted =
        code == ENOENT && w.rest[end + std::strspn(w.rest + end, "/")] == '\0';
    return ended || walk_fails(w, name, directory_wanted ? EISDIR : code, error);
  } else if (S_ISLNK(status.st_mode)) {
    return follow_link(w, name, end, status, error);
  } else if (last) {
    ended = true;
    w.last_found = true;
    w.last = status;
    return true;
  } else if (!S_ISDIR(status.st_mode)) {
    return walk_fails(w, name, ENOTDIR, error);
  }
  if (!enter(w, openat(w.directory, name, passing_flags))) {
    return walk_fails(w, name, errno, error);
  }
  move_where(w, name);
  if (!judge_directory(w)) {
    return walk_fails(w, name, errno, error);
  }
  w.at = end;
  return true;
}

bool open_directory(int at, bulletin_target& target, file_error& error) {
  int fd = openat(at, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  bool syncable = true;
  if (fd < 0 && errno == EACCES) {
    // A directory the run may search and write but not list still takes a
    // new file; it only cannot be synced.
    fd = openat(at, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    syncable = false;
  }
  if (fd < 0) {
    return fail(error, "opening", target.name, errno);
  }
  target.directory = fd;
  target.directory_syncable = syncable;
  return true;
}

// A plain name in the game's directory, not a link: the directory the run
// has open already holds it, and the one look at it is the walk's whole.
bool resolve_in_game_directory(const game_directory& game, const char* path,
                               bulletin_target& target) {
  const int directory = path[0] != '\0' && std::strchr(path, '/') == nullptr &&
                                std::strcmp(path, ".") != 0 && std::strcmp(path, "..") != 0 &&
                                std::strlen(path) <= NAME_MAX
                            ? listed_directory(game)
                            : -1;
  if (directory < 0) {
    return false;
  }
  target.found = fstatat(directory, path, &target.status, AT_SYMLINK_NOFOLLOW) == 0;
  if ((!target.found && errno != ENOENT) || (target.found && S_ISLNK(target.status.st_mode))) {
    return false;
  }
  target.directory = directory;
  target.directory_syncable = true;
  target.directory_shared = true;
  target.shared_status = game.status;
  (void)std::snprintf(target.name, sizeof target.name, "%s", path);
  return true;
}

// The walk of `path` to its last name, which `w.rest + w.at` then holds, in
// the directory `w.directory`.
bool walk_path(walk& w, const char* path, path_guard* guard, file_error& error) {
  w.at = 0;
  w.directory = -1;
  w.links = 0;
  w.guard = guard;
  w.where[0] = '\0';
  w.last_found = false;
  if (path[0] == '\0' || std::strlen(path) >= PATH_MAX) {
    return fail(error, "opening", path, path[0] == '\0' ? ENOENT : ENAMETOOLONG);
  }
  (void)std::snprintf(w.rest, sizeof w.rest, "%s", path);
  w.directory = open(path[0] == '/' ? "/" : ".", passing_flags);
  if (w.directory < 0) {
    return fail(error, "opening", path, errno);
  }
  // "." is named as getcwd gives it: "." tells nothing in a mailed log.
  if (guard != nullptr && path[0] != '/' && getcwd(w.where, sizeof w.where) == nullptr) {
    (void)std::snprintf(w.where, sizeof w.where, ".");
  }
  if (!judge_directory(w)) {
    return walk_fails(w, path, errno, error);
  }
  for (bool ended = false; !ended;) {
    if (!step(w, ended, error)) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool resolve_bulletin_target(const game_directory& directory, const char* path,
                             bulletin_target& target, file_error& error) {
  target.directory = -1;
  target.directory_syncable = false;
  target.directory_shared = false;
  target.name[0] = '\0';
  if (resolve_in_game_directory(directory, path, target)) {
    return true;
  }
  static walk w;
  if (!walk_path(w, path, nullptr, error)) {
    return false;
  }
  // The last name is within NAME_MAX, so it fits.
  (void)std::snprintf(target.name, sizeof target.name, "%s", w.rest + w.at);
  target.found = w.last_found;
  target.status = w.last;
  const bool opened = open_directory(w.directory, target, error);
  (void)close(w.directory);
  return opened;
}

bool check_not_a_game_file(game_directory& directory, const bulletin_target& target,
                           file_error& error) {
  char twin[file_name_bytes];
  const bool is_one = names_game_file(directory, target.directory, target.name) ||
                      (target.found && is_game_file(directory, target.status, true, twin, true));
  return !is_one || fail_because(error, "opening", target.name, "is a game file");
}

bool check_bulletin_target(const bulletin_target& target, bulletin_existing& existing,
                           file_error& error) {
  existing.present = false;
  if (!target.found) {
    return true;
  }
  existing.status = target.status;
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
  if (target.directory >= 0 && !target.directory_shared) {
    (void)close(target.directory);
    target.directory = -1;
  }
}

namespace {

// The game's directory was looked at when it was listed.
bool folder_status(const bulletin_target& target, struct stat& folder) {
  if (target.directory_shared) {
    folder = target.shared_status;
    return true;
  }
  return fstat(target.directory, &folder) == 0;
}

}  // namespace

// What was found at the name before the bulletin's turn is what is there
// after it, unless a rename put a new file there; and a file renamed in has
// no other name, so that the entry alone leads to it.
void note_bulletin_place(const bulletin_target& target, bulletin_place& place) {
  place.known = folder_status(target, place.folder);
  (void)std::snprintf(place.name, sizeof place.name, "%s", target.name);
  place.file_found = target.found && S_ISREG(target.status.st_mode);
  place.file = target.status;
}

bool is_bulletin_place(const bulletin_target& target, const bulletin_place& place) {
  if (!place.known) {
    return false;
  }
  if (target.found && place.file_found && same_file(target.status, place.file)) {
    return true;
  }
  struct stat folder;
  return std::strcmp(target.name, place.name) == 0 && folder_status(target, folder) &&
         same_file(folder, place.folder);
}

bool open_guarded_path(const char* path, path_guard& guard, guarded_file& file, file_error& error) {
  file.directory = -1;
  file.file = -1;
  file.name[0] = '\0';
  guard.broken = false;
  static walk w;
  if (!walk_path(w, path, &guard, error)) {
    return false;
  }
  (void)std::snprintf(file.name, sizeof file.name, "%s", w.rest + w.at);
  // O_PATH opens no device and waits on no FIFO, and reads nothing.
  file.file = openat(w.directory, file.name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (file.file < 0 || fstat(file.file, &file.status) != 0) {
    const int code = errno;
    close_guarded_file(file);
    return walk_fails(w, file.name, code, error);
  }
  file.directory = w.directory;
  return true;
}

void close_guarded_file(guarded_file& file) {
  if (file.file >= 0) {
    (void)close(file.file);
    file.file = -1;
  }
  if (file.directory >= 0) {
    (void)close(file.directory);
    file.directory = -1;
  }
}

}  // namespace zp
