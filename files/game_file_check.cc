#include "files/game_file_check.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace zp {
namespace {

struct game_name {
  const char* name;
  bool temporary;
};

constexpr game_name game_names[] = {
    {"player.dat", false},        {"player.old", false},          {"zp_bull.dat", false},
    {"player.bak", true},         {"player.old.tmp", true},       {"zp_bull.tmp", true},
    {"player.restore.tmp", true}, {"player.old.restoring", true},
};

// The run's lock, never a bulletin and never a leftover to clear.
constexpr const char* lock_name = "zp_bull.lck";

// The configuration, and where its name is: a case-blind game would read a
// file created there under its name in another case as the configuration.
struct {
  bool known;
  dev_t device;
  ino_t inode;
  char path[file_name_bytes];
  bool folder_known;
  struct stat folder;
  char name[file_name_bytes];
} configuration = {};

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool is_game_name(const char* name, bool with_temporaries) {
  if (strcasecmp(name, lock_name) == 0) {
    return true;
  }
  for (const game_name& game : game_names) {
    if ((with_temporaries || !game.temporary) && strcasecmp(name, game.name) == 0) {
      return true;
    }
  }
  return false;
}

// The entry itself, and what it leads to when it is a link.
bool entry_is(int directory, const char* name, const struct stat& status) {
  struct stat entry;
  if (fstatat(directory, name, &entry, AT_SYMLINK_NOFOLLOW) == 0 && same_file(entry, status)) {
    return true;
  }
  return fstatat(directory, name, &entry, 0) == 0 && same_file(entry, status);
}

bool found(const char* name, char (&twin)[file_name_bytes]) {
  (void)std::snprintf(twin, sizeof twin, "%s", name);
  return true;
}

}  // namespace

void protect_configuration(const char* path, const struct stat& status) {
  configuration.known = true;
  configuration.device = status.st_dev;
  configuration.inode = status.st_ino;
  (void)std::snprintf(configuration.path, sizeof configuration.path, "%s", path);
  const char* slash = std::strrchr(path, '/');
  char folder[file_name_bytes];
  if (slash == nullptr) {
    (void)std::snprintf(folder, sizeof folder, ".");
  } else {
    (void)std::snprintf(folder, sizeof folder, "%.*s",
                        slash == path ? 1 : static_cast<int>(slash - path), path);
  }
  (void)std::snprintf(configuration.name, sizeof configuration.name, "%s",
                      slash == nullptr ? path : slash + 1);
  configuration.folder_known = stat(folder, &configuration.folder) == 0;
}

bool is_game_file(const struct stat& status, bool with_temporaries, char (&twin)[file_name_bytes]) {
  if (entry_is(AT_FDCWD, lock_name, status)) {
    return found(lock_name, twin);
  }
  for (const game_name& game : game_names) {
    if ((with_temporaries || !game.temporary) && entry_is(AT_FDCWD, game.name, status)) {
      return found(game.name, twin);
    }
  }
  // A directory that cannot be listed cannot be locked either, and the run
  // has stopped before anything is compared; the exact names above still are.
  DIR* directory = opendir(".");
  if (directory != nullptr) {
    while (const dirent* entry = readdir(directory)) {
      if (is_game_name(entry->d_name, with_temporaries) &&
          entry_is(dirfd(directory), entry->d_name, status)) {
        (void)found(entry->d_name, twin);
        (void)closedir(directory);
        return true;
      }
    }
    (void)closedir(directory);
  }
  if (configuration.known && status.st_dev == configuration.device &&
      status.st_ino == configuration.inode) {
    return found(configuration.path, twin);
  }
  return false;
}

bool names_game_file(int directory, const char* name) {
  struct stat here;
  struct stat there;
  if (fstat(directory, &there) != 0) {
    return false;
  }
  if (configuration.folder_known && same_file(there, configuration.folder) &&
      strcasecmp(name, configuration.name) == 0) {
    return true;
  }
  return is_game_name(name, true) && stat(".", &here) == 0 && same_file(here, there);
}

}  // namespace zp
