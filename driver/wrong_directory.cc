/*
 * Takes the folder part of the configuration's path as text, scans it and the current directory
 * for game files, and prints an error only when that folder alone has them; a folder that cannot
 * be examined gives false, with nothing printed.
 */
#include "driver/wrong_directory.h"

#include <dirent.h>
#include <limits.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "driver/report.h"
#include "files/game_files.h"
#include "files/same_file.h"

namespace zp {
namespace {

// Earlier builds left zp_bull.dat and zp_bull.lck in wrong folders, so only
// the game's own files tell a game directory.
bool holds_game_files(const char* folder) {
  DIR* directory = opendir(folder);
  if (directory == nullptr) {
    return false;
  }
  bool found = false;
  for (const dirent* entry = readdir(directory); entry != nullptr && !found;
       entry = readdir(directory)) {
    found = strcasecmp(entry->d_name, player_file_name) == 0 ||
            strcasecmp(entry->d_name, archive_file_name) == 0;
  }
  (void)closedir(directory);
  return found;
}

}  // namespace

bool run_in_the_wrong_directory(const char* configuration) {
  const char* slash = std::strrchr(configuration, '/');
  if (slash == nullptr) {
    return false;
  }
  char folder[PATH_MAX];
  // For "/a.cfg" the slash is itself the folder, so one byte stays; "data/a.cfg" keeps the four of
  // "data".
  const std::size_t length =
      slash == configuration ? 1 : static_cast<std::size_t>(slash - configuration);
  // An equal length is refused too, since the terminator needs a byte.
  if (length >= sizeof folder) {
    return false;
  }
  std::memcpy(folder, configuration, length);
  folder[length] = '\0';
  struct stat there;
  struct stat here;
  // Both stat calls must succeed before same_file reads their results; it catches other spellings
  // of the current directory, such as "./.", before either folder is scanned.
  if (std::strcmp(folder, ".") == 0 || stat(folder, &there) != 0 || stat(".", &here) != 0 ||
      same_file(there, here) || !holds_game_files(folder) || holds_game_files(".")) {
    return false;
  }
  char current[PATH_MAX];
  char named[PATH_MAX];
  output_around("Error: no game files in ",
                getcwd(current, sizeof current) != nullptr ? current : ".", ", but ");
  const char* shown = realpath(folder, named) != nullptr ? named : folder;
  output_around("", shown, " (the configuration's folder) has them; run zp_bull there (cd ");
  output_around("", shown, ")\n");
  return true;
}

}  // namespace zp
