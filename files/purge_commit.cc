#include "files/purge_commit.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "files/test_seams.h"

namespace zp {
namespace {

// The player file's name (or, once exchanged, the temporary's) still leads
// to the file we read, and no one has opened or written it since.
bool read_file_unchanged(const purge_files& files, const block_reader& read) {
  const char* name = replace_exchanged(files.kept) ? files.kept.temporary : read.name;
  return still_as_read(name, files.read_lease, read.status, replace_exchanged(files.kept));
}

// The archive it replaces keeps a name of its own until the purge is done,
// one that no cleanup of leftover temporaries touches.
bool archive_in_place(purge_files& files, file_error& error) {
  durable_replace& dropped = files.dropped;
  struct stat there;
  if (lstat(dropped.target, &there) != 0) {
    return errno == ENOENT ? rename_over_target(dropped, error)
                           : fail(error, "renaming", dropped.temporary, errno);
  }
  if (!move_temporary(dropped, files.previous_archive, error)) {
    return false;
  }
  switch (exchange_with_target(dropped, error)) {
    case exchange_result::exchanged:
      return true;
    case exchange_result::unsupported:
      // The previous archive goes at once; a purge that gives way cannot
      // bring it back.
      return rename_over_target(dropped, error);
    case exchange_result::failed:
      break;
  }
  return false;
}

// Where names cannot be exchanged: checked just before the rename, which
// leaves a moment in which an open of the old file is lost.
commit_end player_file_renamed(purge_files& files, const block_reader& read, file_error& error) {
  release_player_lease(files.kept_lease);
  if (!close_replace(files.kept, error)) {
    return commit_end::failed;
  }
  if (!read_file_unchanged(files, read)) {
    return commit_end::start_over;
  }
  return rename_over_target(files.kept, error) && sync_directory(error) ? commit_end::done
                                                                        : commit_end::failed;
}

// An open of the old file before the exchange waits on its lease, and one
// of the new file after it on the new file's: once the check has found the
// old lease whole, whoever opens the file gets the new one and keeps it.
commit_end player_file_in_place(purge_files& files, const block_reader& read, file_error& error) {
  reach_step("before_exchange");
  switch (exchange_with_target(files.kept, error)) {
    case exchange_result::exchanged:
      break;
    case exchange_result::unsupported:
      return player_file_renamed(files, read, error);
    case exchange_result::failed:
      return commit_end::failed;
  }
  reach_step("after_exchange");
  if (!read_file_unchanged(files, read)) {
    return commit_end::start_over;
  }
  reach_step("after_check");
  release_player_lease(files.kept_lease);
  return close_replace(files.kept, error) && sync_directory(error) ? commit_end::done
                                                                   : commit_end::failed;
}

// The exchanges back, the player file's first; a step that fails leaves
// what is left as it is, so that the two files are both new or both old.
void undo_commit(purge_files& files) {
  file_error ignored;
  if (files.kept.state == replace_state::installed ||
      (replace_exchanged(files.kept) &&
       exchange_with_target(files.kept, ignored) != exchange_result::exchanged)) {
    return;
  }
  if (replace_exchanged(files.dropped)) {
    (void)exchange_with_target(files.dropped, ignored);
  } else {
    (void)undo_rename(files.dropped);
  }
  (void)sync_directory(ignored);
}

}  // namespace

commit_end commit_purge(purge_files& files, const block_reader& read, file_error& error) {
  reach_step("final syncs");
  // An archive with nothing new in it is closed, and removed with the rest.
  if (!sync_replace(files.kept, error) ||
      !(files.archiving ? seal_replace(files.dropped, error)
                        : close_replace(files.dropped, error))) {
    return commit_end::failed;
  }
  if (player_lease_held(files.read_lease)) {
    // A file of our own that no one else has open: one try is enough, and
    // without it only an open of the new file beside one of the old is held less.
    (void)take_player_lease_now(files.kept_lease, files.kept.fd);
  }
  commit_end end = commit_end::failed;
  if (!files.archiving || (archive_in_place(files, error) && sync_directory(error))) {
    reach_step("archive installed");
    end = read_file_unchanged(files, read) ? player_file_in_place(files, read, error)
                                           : commit_end::start_over;
  }
  if (end != commit_end::done) {
    undo_commit(files);
    return end;
  }
  // The old player file, and the archive before this one, which is told if
  // it stays: it is half a game file.
  remove_replaced(files.kept);
  files.previous_kept = replace_exchanged(files.dropped) &&
                        remove_noted(*files.dropped.directory, files.previous_archive) != 0 &&
                        !fail(files.previous_error, "removing", files.previous_archive, errno);
  return commit_end::done;
}

void abandon_purge_files(purge_files& files) {
  release_player_lease(files.kept_lease);
  abandon_replace(files.kept);
  abandon_replace(files.dropped);
}

}  // namespace zp
