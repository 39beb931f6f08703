/*
 * Decides whether a file, given by its stat result, is one of the game's own, and whether a name
 * in a given folder would belong to one. Files are matched by same_file rather than by path, so
 * links and other spellings are caught: first the names in game_names, then the other spellings in
 * the directory, then the configuration. Names come from the directory's listing while there is
 * one, else from the file system. The configuration sits in one static record, so it counts only
 * once protect_configuration has been called.
 */
#include "files/game_file_check.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "files/game_directory.h"
#include "files/game_files.h"
#include "files/same_file.h"

namespace zp {
namespace {

// `temporary` marks a name that counts only when the caller asks for temporaries too.
struct game_name {
  const char* name;
  bool temporary;
};

// The run's lock comes first: never a bulletin, never a leftover to clear.
constexpr game_name game_names[] = {
    {lock_file_name, false},    {player_file_name, false}, {archive_file_name, false},
    {alltime_file_name, false}, {kept_temporary, true},    {dropped_temporary, true},
    {alltime_temporary, true},  {restore_temporary, true}, {set_aside_archive, true},
    {previous_archive, false},
};

// The configuration, and where its name is: a case-blind game would read a
// file created there under its name in another case as the configuration.
struct {
  // False until protect_configuration is called; before that the other fields say nothing.
  bool known;
  struct stat status;
  char path[file_name_bytes];
  bool folder_known;
  bool folder_is_current;  // then the game's directory, known from its listing
  // Filled only when the path has a slash and its folder could be looked at, so read it only with
  // folder_known set and folder_is_current not.
  struct stat folder;
  char name[file_name_bytes];
} configuration = {};

// The entry itself, and what it leads to when it is a link.
bool entry_is(int directory, const char* name, const struct stat& status) {
  struct stat entry;
  // A link is also compared as itself, so a status taken of the link matches, not only one of its
  // target.
  if (fstatat(directory, name, &entry, AT_SYMLINK_NOFOLLOW) == 0 && same_file(entry, status)) {
    return true;
  }
  return fstatat(directory, name, &entry, 0) == 0 && same_file(entry, status);
}

// Returns true so that a caller can record the name and report the match in one statement.
bool found(const char* name, char (&twin)[file_name_bytes]) {
  (void)std::snprintf(twin, sizeof twin, "%s", name);
  return true;
}

// The exact name first, as the file system is asked; a name listed only in
// another spelling is asked too, since a file system blind to case finds it.
bool exact_name_is(game_directory& directory, const char* name, const struct stat& status,
                   bool by_own_name) {
  if (!directory_listed(directory)) {
    return entry_is(AT_FDCWD, name, status);
  }
  for (std::size_t i = 0; i < listed_count(directory); ++i) {
    if (std::strcmp(listed_name(directory, i), name) == 0) {
      // Final even when false: an exact spelling stands in the listing only once.
      return listed_name_is(directory, i, status, by_own_name);
    }
  }
  char spelled[file_name_bytes];
  // Listed as "ABC" and asked for as "abc", the name is found here only where the file system is
  // blind to case. With no spelling listed, the file system is not asked.
  return listed_in_any_case(directory, name, spelled) && entry_is(AT_FDCWD, name, status);
}

// Whether `name` counts among the game's names asked about.
bool counted(const char* name, bool with_temporaries, bool with_lock) {
  // The lock is left out in every spelling, not just its usual one.
  return is_game_name(name, with_temporaries) &&
         (with_lock || strcasecmp(name, lock_file_name) != 0);
}

// Passes over the exact spellings again, mostly at no cost, since what was learned of an entry is
// kept in it.
bool listed_spelling_is(game_directory& directory, const struct stat& status, bool with_temporaries,
                        bool with_lock, char (&twin)[file_name_bytes], bool by_own_name) {
  for (std::size_t i = 0; i < listed_count(directory); ++i) {
    if (counted(listed_name(directory, i), with_temporaries, with_lock) &&
        listed_name_is(directory, i, status, by_own_name)) {
      return found(listed_name(directory, i), twin);
    }
  }
  return false;
}

// A directory that is not listed is read here, name by name.
bool any_spelling_is(game_directory& directory, const struct stat& status, bool with_temporaries,
                     bool with_lock, char (&twin)[file_name_bytes], bool by_own_name) {
  if (directory_listed(directory)) {
    return listed_spelling_is(directory, status, with_temporaries, with_lock, twin, by_own_name);
  }
  DIR* folder = opendir(".");
  if (folder == nullptr) {
    return false;
  }
  bool is_one = false;
  while (const dirent* entry = readdir(folder)) {
    if (counted(entry->d_name, with_temporaries, with_lock) &&
        entry_is(dirfd(folder), entry->d_name, status)) {
      // Copied before closedir, because the entry's name belongs to the open directory stream.
      is_one = found(entry->d_name, twin);
      break;
    }
  }
  (void)closedir(folder);
  return is_one;
}

// The game's directory is known from its listing; asked again only without one.
bool is_game_directory(const game_directory& directory, const struct stat& status) {
  struct stat here;
  return directory_listed(directory) ? is_listed_directory(directory, status)
                                     : stat(".", &here) == 0 && same_file(here, status);
}

// The order decides which name `twin` reports: the usual spelling before another one, and the
// configuration's path last. `twin` is written only on a match.
bool is_one_of_the_game_files(game_directory& directory, const struct stat& status,
                              bool with_temporaries, bool with_lock, char (&twin)[file_name_bytes],
                              bool by_own_name) {
  for (const game_name& game : game_names) {
    if (counted(game.name, with_temporaries, with_lock) &&
        exact_name_is(directory, game.name, status, by_own_name)) {
      return found(game.name, twin);
    }
  }
  if (any_spelling_is(directory, status, with_temporaries, with_lock, twin, by_own_name)) {
    return true;
  }
  // Neither flag leaves the configuration out. It is compared with the status saved earlier; its
  // path is not looked at again.
  if (configuration.known && same_file(status, configuration.status)) {
    return found(configuration.path, twin);
  }
  return false;
}

}  // namespace

// Compares whole names without regard to case; a path with a folder in front does not match.
bool is_game_name(const char* name, bool with_temporaries) {
  for (const game_name& game : game_names) {
    if ((with_temporaries || !game.temporary) && strcasecmp(name, game.name) == 0) {
      return true;
    }
  }
  return false;
}

void protect_configuration(const char* path, const struct stat& status) {
  configuration.known = true;
  configuration.status = status;
  (void)std::snprintf(configuration.path, sizeof configuration.path, "%s", path);
  // Splits at the last slash: "conf/a.ini" gives folder "conf" and name "a.ini", and plain "a.ini"
  // gives ".". For "/a.ini" the length before the slash is 0, so 1 is used to keep "/" itself.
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
  configuration.folder_is_current = slash == nullptr;
  // Without a slash no stat is needed, since is_game_directory identifies the current directory.
  // If the stat fails, names_game_file goes by the game's names alone.
  configuration.folder_known = slash == nullptr || stat(folder, &configuration.folder) == 0;
}

bool is_game_file(game_directory& directory, const struct stat& status, bool with_temporaries,
                  char (&twin)[file_name_bytes], bool by_own_name) {
  return is_one_of_the_game_files(directory, status, with_temporaries, true, twin, by_own_name);
}

// Temporaries do not count here, but the configuration does. `by_own_name` is false, so even a
// file of one link is compared with each listed entry that counts.
bool is_game_file_besides_lock(game_directory& directory, const struct stat& status,
                               char (&twin)[file_name_bytes]) {
  return is_one_of_the_game_files(directory, status, false, false, twin, false);
}

// Nothing needs to exist under `name`; only the name and the folder open at `folder` are judged.
// Names are compared first, so an unrelated one costs no system call.
bool names_game_file(game_directory& directory, int folder, const char* name) {
  const bool configuration_name =
      configuration.folder_known && strcasecmp(name, configuration.name) == 0;
  const bool game_name = is_game_name(name, true);
  if (!configuration_name && !game_name) {
    return false;
  }
  struct stat there;
  // The listing's own descriptor needs no fstat. The test for >= 0 matters because
  // listed_directory gives -1 without a listing, and a `folder` of -1 would then match a status
  // never filled in.
  if (folder >= 0 && folder == listed_directory(directory)) {
    there = directory.status;
  } else if (fstat(folder, &there) != 0) {
    return false;
  }
  if (configuration_name && !configuration.folder_is_current &&
      same_file(there, configuration.folder)) {
    return true;
  }
  // A game name counts only in the game's directory, and the configuration's name only there when
  // its path had no slash. With the configuration at "conf/a.ini", "A.INI" in the game's directory
  // gives false unless it is a game name as well.
  return (game_name || configuration.folder_is_current) && is_game_directory(directory, there);
}

}  // namespace zp
