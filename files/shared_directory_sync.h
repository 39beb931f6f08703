// Bulletins renamed into one directory wait for one sync of it, after the
// last of their renames, instead of one sync each.
#pragma once

#include <sys/stat.h>

#include <cstddef>

#include "files/bulletin_target.h"
#include "files/file_error.h"

namespace zp {

/// As many directories as a night writes bulletins.
constexpr std::size_t most_shared_directories = 2;

struct shared_directory {
  int directory;
  bool owned;  // closed by close_shared_directories
  struct stat status;
  const char* paths[most_shared_directories];  // the bulletins it covers, as configured
  std::size_t count;
};

struct shared_directory_syncs {
  shared_directory directories[most_shared_directories];
  std::size_t count;
};

/// Adds `path`, just renamed into the directory of `target`, to the sync of
/// that directory, which then stays open until close_shared_directories.
/// False when it cannot be looked at or there is no room: the caller syncs it
/// at once.
bool share_directory_sync(shared_directory_syncs& syncs, const game_directory& directory,
                          bulletin_target& target, const char* path);

/// Syncs the directory `shared` holds; a failure is "writing" it.
bool sync_shared_directory(const shared_directory& shared, file_error& error);

void close_shared_directories(shared_directory_syncs& syncs);

}  // namespace zp
