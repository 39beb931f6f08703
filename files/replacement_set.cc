/*
 * Gathers the folders that files were renamed into, so that several renames into one folder cost
 * one fsync. A set must be begun before files are added; ending it syncs the folders, closes the
 * descriptors it took and leaves it empty. Paths are kept as pointers, so their strings must
 * outlive the set's end.
 */
#include "files/replacement_set.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "files/same_file.h"

namespace zp {
namespace {

// Some file systems cannot sync a directory; that is not a lost write.
bool sync_folder(int directory, const char* path, file_error& error) {
  if (fsync(directory) != 0 && errno != EINVAL) {
    return fail(error, "writing", path, errno);
  }
  return true;
}

}  // namespace

void begin_replacement_set(replacement_set& set) {
  set.count = 0;
  set.files = 0;
}

bool add_to_replacement_set(replacement_set& set, bulletin_target& target, const char* path,
                            file_error& error) {
  // Each folder holds at least one file, so this bound on files also keeps `folders` and every
  // `paths` within their arrays.
  if (set.files == most_replaced_files) {
    return sync_folder(target.directory, path, error);
  }
  struct stat status;
  if (target.directory_shared) {
    status = target.shared_status;
  } else if (fstat(target.directory, &status) != 0) {
    return sync_folder(target.directory, path, error);
  }
  for (std::size_t i = 0; i < set.count; ++i) {
    replacement_folder& folder = set.folders[i];
    if (same_file(folder.status, status)) {
      // The target keeps its own descriptor here, as the folder's first one serves the sync.
      folder.paths[folder.count++] = path;
      ++set.files;
      return true;
    }
  }
  replacement_folder& added = set.folders[set.count++];
  added.directory = target.directory;
  added.owned = !target.directory_shared;
  added.status = status;
  added.paths[0] = path;
  added.count = 1;
  ++set.files;
  if (added.owned) {
    target.directory = -1;
  }
  return true;
}

void end_replacement_set(replacement_set& set,
                         void (*report)(const char* path, const file_error& error)) {
  for (std::size_t i = 0; i < set.count; ++i) {
    const replacement_folder& folder = set.folders[i];
    file_error error;
    if (!sync_folder(folder.directory, folder.paths[0], error)) {
      for (std::size_t p = 0; p < folder.count; ++p) {
        report(folder.paths[p], error);
      }
    }
  }
  for (std::size_t i = 0; i < set.count; ++i) {
    if (set.folders[i].owned) {
      (void)close(set.folders[i].directory);
    }
  }
  // Emptied so that a second end cannot close the same descriptors again.
  set.count = 0;
  set.files = 0;
}

}  // namespace zp
