// Where a bulletin's bytes go: the file its configured path leads to, found
// before anything is read or written there.
#pragma once

#include <limits.h>
#include <sys/stat.h>
#include <sys/types.h>

#include "files/file_error.h"
#include "files/game_directory.h"

namespace zp {

/// The file a bulletin path leads to: a name in an open directory.
struct bulletin_target {
  int directory;              // -1 when not open
  bool directory_syncable;    // opened for reading, so a rename in it can be synced
  bool directory_shared;      // the game's directory, kept open for the whole run
  struct stat shared_status;  // of the game's directory, when shared
  char name[file_name_bytes];
  bool found;  // `status` holds what the walk's lstat of the name said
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
/// A plain name is looked up in the game's directory, held open already.
bool resolve_bulletin_target(const game_directory& directory, const char* path,
                             bulletin_target& target, file_error& error);

/// Refuses ("is a game file") a target that is, or would create, a file the
/// run reads or replaces.
bool check_not_a_game_file(game_directory& directory, const bulletin_target& target,
                           file_error& error);

/// Looks at what the target is: nothing yet, or a regular file. A directory
/// or anything else there is a failure ("opening"), and nothing is opened.
bool check_bulletin_target(const bulletin_target& target, bulletin_existing& existing,
                           file_error& error);

void close_bulletin_target(bulletin_target& target);

/// Where a bulletin's path led: a folder and a name in it, and the regular
/// file found there.
struct bulletin_place {
  int line;    // of the configuration the path came from; 0 for the command line
  bool known;  // the path was followed to its folder and name
  struct stat folder;
  char name[file_name_bytes];
  bool file_found;
  struct stat file;
};

/// Notes where `target` is, from what resolving it found.
void note_bulletin_place(const bulletin_target& target, bulletin_place& place);

/// Whether `target` is the entry `place` noted, or a way to the file found
/// there (a link or a second name of it).
bool is_bulletin_place(const bulletin_target& target, const bulletin_place& place);

/// Who besides root may write the folders a path passes through and own the
/// symbolic links on it, and the first place on the path that broke that.
struct path_guard {
  uid_t also_allowed;  // 0: root alone
  bool broken;
  bool by_link;          // `place` holds a link of `status.st_uid`'s; else `place` is writable
  char place[PATH_MAX];  // the folder, as walked
  struct stat status;    // of the folder, or of the link
};

/// A file reached through a guarded path, not opened: `file` is an O_PATH
/// descriptor of it, and `directory` one of the folder that holds it as `name`.
struct guarded_file {
  int directory;
  int file;
  char name[NAME_MAX + 1];
  struct stat status;
};

/// Walks `path` from the working directory as resolve_bulletin_target
/// does, judging every folder entered and every link followed by `guard`, to
/// the file it names, which must exist. A broken rule is noted in `guard`
/// and the walk goes on. Fails ("opening") as opening the path would.
bool open_guarded_path(const char* path, path_guard& guard, guarded_file& file, file_error& error);

void close_guarded_file(guarded_file& file);

}  // namespace zp
