// A set of files replaced together: each is begun, written and renamed over
// its old name, and each distinct folder they were renamed into is synced
// once, after the last rename, instead of once per file.
#pragma once

#include <sys/stat.h>

#include <cstddef>

#include "files/bulletin_target.h"
#include "files/file_error.h"

namespace zp {

/// As many files as a night replaces in one set: its bulletins.
constexpr std::size_t most_replaced_files = 3;

struct replacement_folder {
  int directory;       // the descriptor its sync goes through
  bool owned;          // taken from a file's target, and closed when the set ends
  struct stat status;  // its device and inode, which tell one folder from another
  const char* paths[most_replaced_files];  // the files renamed into it, as their caller names them
  std::size_t count;
};

struct replacement_set {
  replacement_folder folders[most_replaced_files];
  std::size_t count;  // of folders
  std::size_t files;  // added to them
};

/// Starts a set with no file in it.
void begin_replacement_set(replacement_set& set);

/// Adds `path`, just renamed into the folder of `target`, to the set, which
/// takes the target's descriptor of that folder unless it is the game's
/// directory, held open for the whole run. A folder that cannot be looked
/// at, or one more than the set has room for, is synced at once instead;
/// false when that sync fails ("writing").
bool add_to_replacement_set(replacement_set& set, bulletin_target& target, const char* path,
                            file_error& error);

/// Syncs each folder of the set once, in the order they joined it, and
/// closes the descriptors it took. A failed sync ("writing") is given to
/// `report` once for each file it covers, before the next folder's sync.
void end_replacement_set(replacement_set& set,
                         void (*report)(const char* path, const file_error& error));

}  // namespace zp
