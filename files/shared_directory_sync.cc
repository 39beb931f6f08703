/*
 * Lets bulletins renamed into the same directory share one fsync, matching directories by device
 * and inode rather than by path. The sync goes through the kept descriptor, so it has to come
 * before the closing. `syncs.count` must be zero before the first add.
 */
#include "files/shared_directory_sync.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "files/game_directory.h"
#include "files/same_file.h"

namespace zp {

bool share_directory_sync(shared_directory_syncs& syncs, const game_directory& directory,
                          bulletin_target& target, const char* path) {
  struct stat status;
  if (target.directory_shared) {
    status = directory.status;
  } else if (fstat(target.directory, &status) != 0) {
    return false;
  }
  for (std::size_t i = 0; i < syncs.count; ++i) {
    shared_directory& shared = syncs.directories[i];
    // With room for two paths, a third for the same directory goes on to a new entry, or to false
    // when both entries are taken.
    if (same_file(shared.status, status) && shared.count < most_shared_directories) {
      shared.paths[shared.count++] = path;
      return true;
    }
  }
  if (syncs.count == most_shared_directories) {
    return false;
  }
  shared_directory& added = syncs.directories[syncs.count++];
  added.directory = target.directory;
  added.owned = !target.directory_shared;
  added.status = status;
  added.paths[0] = path;
  added.count = 1;
  // The directory is the shared one's now; the target no longer closes it.
  if (added.owned) {
    target.directory = -1;
  }
  return true;
}

bool sync_shared_directory(const shared_directory& shared, file_error& error) {
  // Some file systems cannot sync a directory; that is not a lost write.
  if (fsync(shared.directory) != 0 && errno != EINVAL) {
    return fail(error, "writing", shared.paths[0], errno);
  }
  return true;
}

void close_shared_directories(shared_directory_syncs& syncs) {
  for (std::size_t i = 0; i < syncs.count; ++i) {
    // A descriptor the target marked as shared was never taken over, so it stays open.
    if (syncs.directories[i].owned) {
      (void)close(syncs.directories[i].directory);
    }
  }
  syncs.count = 0;
}

}  // namespace zp
