// Where a bulletin's bytes go: the file its configured path leads to, found
// before anything is read or written there.
#pragma once

#include <sys/stat.h>

#include "files/file_error.h"

namespace zp {

/// The file a bulletin path leads to: a name in an open directory.
struct bulletin_target {
  int directory;            // -1 when not open
  bool directory_syncable;  // opened for reading, so a rename in it can be synced
  bool directory_shared;    // the game's directory, kept open for the whole run
  char name[file_name_bytes];
  bool looked;  // `found` and `status` hold what the walk's lstat of the name said
  bool found;
  struct stat status;
};

/// What is at the target now.
struct bulletin_existing {
  bool present;
  struct stat status;  // when present: a regular file
};

/// Follows the path one name at a time, every symbolic link on the way
/// included, to the directory and name of the file to write. Fails
/// ("opening") with the reason opening the path for writing would give; in a
/// run as root, a link root does not own is "is a symbolic link not owned by
/// root", so that no other account can point root at a file of its choice.
bool resolve_bulletin_target(const char* path, bulletin_target& target, file_error& error);

/// Refuses ("is a game file") a target that is, or would create, a file the
/// run reads or replaces.
bool check_not_a_game_file(const bulletin_target& target, file_error& error);

/// Looks at what the target is: nothing yet, or a regular file. A directory
/// or anything else there is a failure ("opening"), and nothing is opened.
bool check_bulletin_target(const bulletin_target& target, bulletin_existing& existing,
                           file_error& error);

void close_bulletin_target(bulletin_target& target);

}  // namespace zp
