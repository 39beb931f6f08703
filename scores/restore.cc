#include "scores/restore.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "files/durable_replace.h"
#include "files/game_files.h"
#include "files/ownership.h"
#include "files/player_lease.h"
#include "files/test_seams.h"
#include "scores/after_a_stop.h"
#include "scores/record_table.h"
#include "scores/records.h"

namespace zp {
namespace {

unsigned char copy_block[record_size * 1024];

enum class attempt { done, start_over, in_use, failed };

bool name_taken(const char* name, bool& taken, file_error& error) {
  struct stat status;
  taken = lstat(name, &status) == 0;
  return taken || errno == ENOENT || fail(error, "reading", name, errno);
}

bool whole_records_in(const char* name, unsigned long long& records, file_error& error) {
  int fd = -1;
  struct stat status;
  if (!open_game_file(name, fd, status, error)) {
    return false;
  }
  (void)close(fd);
  records = static_cast<unsigned long long>(status.st_size) / record_size;
  return true;
}

struct restored_writing {
  durable_replace* replace;
  file_error* error;
  bool failed;
};

void write_restored_record(const player_record& record, void* context) {
  auto& writing = *static_cast<restored_writing*>(context);
  writing.failed =
      writing.failed || !replace_write(*writing.replace, record.bytes, record_size, *writing.error);
}

// Whole records of the player file, then the archive's that it does not
// hold already, then the player file's part record: the archive's own part
// record is a piece a purge cut off, never a player.
bool write_restored_file(game_directory& directory, durable_replace& replace,
                         restore_summary& summary, int data, const struct stat& data_status,
                         file_error& error) {
  constexpr auto record = static_cast<off_t>(record_size);
  const off_t data_whole = data_status.st_size / record * record;
  if (!begin_replace(replace, directory, restore_temporary, summary.data_file, &data_status,
                     copy_block, sizeof copy_block, error)) {
    return false;
  }
  restored_writing writing = {&replace, &error, false};
  if (!replace_copy_from(replace, data, summary.data_file, 0, data_whole, error) ||
      !for_each_record_to_restore(summary.data_file, data, summary.archive, write_restored_record,
                                  &writing, summary.already, error) ||
      writing.failed ||
      !replace_copy_from(replace, data, summary.data_file, data_whole,
                         data_status.st_size - data_whole, error) ||
      !seal_replace(replace, error)) {
    abandon_replace(replace);
    return false;
  }
  return true;
}

// Undoes the setting aside, then drops the new file: in that order, since
// the archive set aside without the new file beside it reads as a restore
// that is done. Where the archive cannot go back, the new file stays too.
void put_archive_back(durable_replace& replace, const restore_summary& summary) {
  struct stat status;
  file_error ignored;
  if (lstat(set_aside_archive, &status) == 0 &&
      !rename_durably(*replace.directory, set_aside_archive, summary.archive, ignored)) {
    return;
  }
  abandon_replace(replace);
}

// The archive is set aside before the new file takes the player file's
// name, so that no moment has the records both in the player file and in
// an archive that a second restore would put back again.
attempt install_restored_file(durable_replace& replace, const restore_summary& summary,
                              const struct stat& data_status, const player_lease& lease,
                              file_error& error) {
  if (!still_as_read(summary.data_file, lease, data_status, false)) {
    abandon_replace(replace);
    return attempt::start_over;
  }
  game_directory& directory = *replace.directory;
  if (!rename_durably(directory, summary.archive, set_aside_archive, error)) {
    put_archive_back(replace, summary);
    return attempt::failed;
  }
  reach_step("restore-set-aside");
  if (!still_as_read(summary.data_file, lease, data_status, false)) {
    put_archive_back(replace, summary);
    return attempt::start_over;
  }
  // A plain rename, not install_replace, which would remove the new file on
  // failure before the archive is back.
  if (!rename_over_target(replace, error)) {
    put_archive_back(replace, summary);
    return attempt::failed;
  }
  reach_step("restore-installed");
  return sync_directory(error) && remove_durably(directory, set_aside_archive, error)
             ? attempt::done
             : attempt::failed;
}

attempt restore_once(game_directory& directory, restore_summary& summary, lease_waiting& waiting,
                     file_error& error) {
  int data = -1;
  struct stat data_status;
  if (!open_game_file(summary.data_file, data, data_status, error)) {
    return attempt::failed;
  }
  player_lease lease = no_lease;
  attempt result = attempt::failed;
  int archive = -1;
  struct stat archive_status;
  durable_replace replace;
  bool go_on = false;
  if (!can_keep_owner(data_status)) {
    fail_not_ours(error, "restore", summary.data_file, data_status.st_uid);
  } else if (lease_waiting_over(waiting) ||
             take_player_lease(lease, data, waiting) == lease_result::in_use) {
    result = attempt::in_use;
  } else {
    // Held, or unavailable: then the file is checked for changes instead.
    go_on = true;
  }
  // What was read before the lease may have changed while we waited for it.
  if (go_on) {
    if (fstat(data, &data_status) != 0) {
      fail(error, "reading", summary.data_file, errno);
    } else if (open_game_file(summary.archive, archive, archive_status, error)) {
      (void)close(archive);
      if (write_restored_file(directory, replace, summary, data, data_status, error)) {
        reach_step("restore-sealed");
        result = install_restored_file(replace, summary, data_status, lease, error);
        summary.records =
            static_cast<unsigned long long>(archive_status.st_size) / record_size - summary.already;
      }
    }
  }
  release_player_lease(lease);
  (void)close(data);
  return result;
}

}  // namespace

bool for_each_record_to_restore(const char* data_file, int data_fd, const char* archive,
                                void (*put_back)(const player_record&, void*), void* context,
                                unsigned long long& already, file_error& error) {
  already = 0;
  player_reader reader;
  if (!open_player_file(archive, reader, error)) {
    return false;
  }
  // A table of the archive at a time, looked up while the player file is read.
  bool read = true;
  empty_record_table();
  while (read && fill_table_from(reader)) {
    read = stream_records(
        data_file, [](const player_record& record) { mark_in_table(record, false); }, error,
        data_fd);
    for (std::size_t position = 0; read && position < table_count(); ++position) {
      if (table_marked(position)) {
        ++already;
      } else {
        put_back(table_record(position), context);
      }
    }
    empty_record_table();
  }
  file_error close_error;
  if (!close_player_file(reader, close_error) && read) {
    error = close_error;
    return false;
  }
  return read;
}

bool restore_archive(game_directory& directory, restore_summary& summary, file_error& error) {
  std::memset(&summary, 0, sizeof summary);
  if (!find_game_file(directory, player_file_name, summary.data_file, error)) {
    return false;
  }
  if (summary.data_file[0] != '\0') {
    (void)std::snprintf(summary.archive, sizeof summary.archive, "%s",
                        archive_name_for(directory, summary.data_file));
  } else if (!find_game_file(directory, archive_name_for(directory, player_file_name),
                             summary.archive, error)) {
    return false;
  } else if (summary.archive[0] == '\0') {
    (void)std::snprintf(summary.archive, sizeof summary.archive, "%s",
                        archive_name_for(directory, player_file_name));
  }
  const char* data_file = summary.data_file[0] != '\0' ? summary.data_file : player_file_name;
  stop_reading stop;
  if (!read_stop_state(directory, summary.data_file, summary.archive, stop, error)) {
    return false;
  }
  // The new file still there means the player file was not replaced: the
  // archive goes back to its name and the restore starts again. The archive
  // set aside alone means the new file took the player file's name: only
  // the archive's removal is left.
  switch (stop.state) {
    case stop_state::in_the_way:
      error = stop.obstacle;
      return false;
    case stop_state::restore_unsealed:
      if (!rename_durably(directory, set_aside_archive, summary.archive, error)) {
        return false;
      }
      break;
    case stop_state::restore_installed:
      summary.outcome = restore_outcome::restored;
      return whole_records_in(set_aside_archive, summary.records, error) &&
             remove_durably(directory, set_aside_archive, error);
    default:
      break;
  }
  bool archive_there = false;
  if (!name_taken(summary.archive, archive_there, error)) {
    return false;
  }
  // Records the player file may still hold would be put back a second time.
  if (archive_there && stop.purge_marks) {
    return fail_because(error, "restoring", data_file,
                        "the last purge did not finish; run zp_bull CONFIG, then --restore");
  }
  bool temporary = false;
  if (!name_taken(restore_temporary, temporary, error) ||
      (temporary &&
       !clear_leftover(directory, restore_temporary, data_file, /*dry_run=*/false, error))) {
    return false;
  }
  if (!archive_there) {
    summary.outcome = restore_outcome::no_archive;
    return true;
  }
  if (summary.data_file[0] == '\0') {
    (void)std::snprintf(summary.data_file, sizeof summary.data_file, "%s", player_file_name);
    summary.outcome = restore_outcome::no_data_file;
    return true;
  }
  lease_waiting waiting = {};
  for (;;) {
    switch (restore_once(directory, summary, waiting, error)) {
      case attempt::done:
        summary.outcome = restore_outcome::restored;
        return true;
      case attempt::in_use:
        summary.outcome = restore_outcome::in_use;
        return true;
      case attempt::failed:
        return false;
      case attempt::start_over:
        break;
    }
  }
}

}  // namespace zp
