#include "scores/after_a_stop.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "files/durable_replace.h"
#include "files/game_directory.h"
#include "files/game_file_check.h"
#include "files/game_files.h"
#include "scores/player_file.h"
#include "scores/record_table.h"
#include "scores/records.h"
#include "scores/restore.h"

namespace zp {
namespace {

bool entry(game_directory& directory, const char* name, struct stat& status, bool& there,
           file_error& error) {
  if (listed_as_absent(directory, name)) {
    there = false;
    return true;
  }
  there = lstat(name, &status) == 0;
  return there || errno == ENOENT || fail(error, "reading", name, errno);
}

void mark_bytes(const player_record& record) {
  mark_in_table(record, false);
}

void mark_name(const player_record& record) {
  mark_in_table(record, true);
}

// How many of `file`'s whole records (`records`, or with `beside`, those
// it does not hold byte for byte) no record of `other` marks: by all their
// bytes, or `by_name`. A table of `file` at a time, the others read once
// per table.
bool count_not_found(const char* file, const char* other, const char* beside, bool by_name,
                     unsigned long long& missing, unsigned long long& records, file_error& error) {
  missing = 0;
  records = 0;
  player_reader reader;
  if (!open_player_file(file, reader, error)) {
    return false;
  }
  bool read = true;
  empty_record_table();
  while (read && fill_table_from(reader)) {
    read = beside == nullptr || stream_records(beside, mark_bytes, error);
    records += table_unmarked();
    read = read && stream_records(other, by_name ? mark_name : mark_bytes, error);
    missing += table_unmarked();
    empty_record_table();
  }
  file_error close_error;
  if (!close_player_file(reader, close_error) && read) {
    error = close_error;
    return false;
  }
  return read;
}

// The set-aside archive alone is a restore that is done only while the
// player file holds each of its players: as it was, or played since.
bool restored_players_there(const char* data_file, const char* archive, file_error& obstacle,
                            file_error& error) {
  unsigned long long missing = 0;
  unsigned long long records = 0;
  if (!count_not_found(set_aside_archive, data_file, nullptr, true, missing, records, error)) {
    return false;
  }
  if (missing != 0) {
    fail(obstacle, "checking", set_aside_archive, 0);
    (void)std::snprintf(obstacle.reason, sizeof obstacle.reason,
                        "%llu of its %llu records are not in %.100s; rename it to %.100s to keep "
                        "it as the archive",
                        missing, records, data_file, archive);
  }
  return true;
}

void count_record(const player_record&, void* context) {
  ++*static_cast<unsigned long long*>(context);
}

// A restore's new file is whole when it is as long as the player file and
// the records the restore would add to it: anything shorter was cut off
// before the restore changed anything.
bool restore_written_whole(const char* data_file, const char* archive, const struct stat& temporary,
                           bool& whole, file_error& error) {
  struct stat data;
  if (lstat(data_file, &data) != 0) {
    return fail(error, "reading", data_file, errno);
  }
  unsigned long long added = 0;
  unsigned long long already = 0;
  if (!for_each_record_to_restore(data_file, -1, archive, count_record, &added, already, error)) {
    return false;
  }
  whole = static_cast<unsigned long long>(temporary.st_size) ==
          static_cast<unsigned long long>(data.st_size) + added * record_size;
  return true;
}

// A restore sets aside the archive it reads, a regular file, by renaming
// it; the archive is back, or the restore done, before any other name is
// given to it. Anything else there was not left by a run.
bool set_aside_in_the_way(game_directory& directory, const struct stat& status, bool archive_there,
                          const char* archive, file_error& obstacle) {
  char twin[file_name_bytes];
  const char* why;
  const char* named = "";
  if (!S_ISREG(status.st_mode)) {
    why = "it is not a regular file";
  } else if (archive_there) {
    why = "it lies beside ";
    named = archive;
  } else if (is_game_file(directory, status, false, twin)) {
    why = "it is the same file as ";
    named = twin;
  } else {
    return false;
  }
  fail(obstacle, "checking", set_aside_archive, 0);
  (void)std::snprintf(obstacle.reason, sizeof obstacle.reason,
                      "not left by zp_bull (%s%.200s); it can be removed", why, named);
  return true;
}

// The earlier archive takes its name back. Without one (the purge made the
// first archive, or the file system could not exchange names) the archive
// goes: every record in it is still in the player file. Only a regular file
// can be the earlier archive, which a purge never takes from a link.
bool undo_unfinished_purge(game_directory& directory, const char* archive, file_error& error) {
  struct stat status;
  bool there = false;
  if (!entry(directory, previous_archive, status, there, error)) {
    return false;
  }
  if (!there || !S_ISREG(status.st_mode)) {
    return remove_durably(directory, archive, error);
  }
  if (rename_noted(directory, previous_archive, archive) != 0) {
    return fail(error, "renaming", previous_archive, errno);
  }
  return sync_directory(error);
}

}  // namespace

bool read_stop_state(game_directory& directory, const char* data_file, const char* archive,
                     stop_reading& reading, file_error& error) {
  reading = stop_reading{};
  reading.state = stop_state::settled;
  reading.left = "";
  struct stat set_aside;
  struct stat temporary;
  struct stat archived;
  struct stat kept;
  struct stat previous;
  bool set_aside_there = false;
  bool temporary_there = false;
  bool archive_there = false;
  bool kept_there = false;
  bool previous_there = false;
  if (!entry(directory, set_aside_archive, set_aside, set_aside_there, error) ||
      !entry(directory, restore_temporary, temporary, temporary_there, error) ||
      !entry(directory, kept_temporary, kept, kept_there, error) ||
      !entry(directory, previous_archive, previous, previous_there, error)) {
    return false;
  }
  // A directory is never an archive; a purge that needs the name says so.
  previous_there = previous_there && !S_ISDIR(previous.st_mode);
  reading.purge_marks = kept_there || previous_there;
  // Only what a stopped run left makes the archive matter.
  if ((set_aside_there || temporary_there || reading.purge_marks) &&
      !entry(directory, archive, archived, archive_there, error)) {
    return false;
  }
  if (set_aside_there) {
    reading.left = set_aside_archive;
    if (set_aside_in_the_way(directory, set_aside, archive_there, archive, reading.obstacle)) {
      reading.state = stop_state::in_the_way;
    } else if (temporary_there || data_file[0] == '\0') {
      // With no player file, the set-aside archive holds the only copy of
      // its records.
      reading.state = stop_state::restore_unsealed;
    } else if (!restored_players_there(data_file, archive, reading.obstacle, error)) {
      return false;
    } else {
      reading.state = reading.obstacle.action != nullptr ? stop_state::in_the_way
                                                         : stop_state::restore_installed;
    }
    return true;
  }
  if (temporary_there) {
    bool whole = false;
    if (data_file[0] != '\0' && archive_there && S_ISREG(temporary.st_mode) &&
        !restore_written_whole(data_file, archive, temporary, whole, error)) {
      return false;
    }
    if (whole) {
      reading.left = restore_temporary;
      reading.state = stop_state::restore_temporary;
      return true;
    }
    reading.stale_restore = true;
  }
  // Every purge keeps player.bak until its player file is in place, so
  // without it and an earlier archive the records need not be compared.
  if (!reading.purge_marks) {
    return true;
  }
  // The undo puts the earlier archive back, or without one removes the
  // archive: a purge stopped before it was done, only when that loses no
  // record. A player given back by hand, or a late caller, is no sign.
  bool unfinished = false;
  if (data_file[0] != '\0' && archive_there && S_ISREG(archived.st_mode)) {
    const bool earlier = previous_there && S_ISREG(previous.st_mode);
    unsigned long long missing = 0;
    unsigned long long records = 0;
    if (!count_not_found(archive, data_file, earlier ? previous_archive : nullptr, false, missing,
                         records, error)) {
      return false;
    }
    unfinished = records != 0 && missing == 0;
  }
  if (unfinished) {
    reading.state = stop_state::purge_unfinished;
    reading.left = archive;
  } else if (previous_there) {
    reading.state = stop_state::previous_left;
    reading.left = previous_archive;
  }
  return true;
}

bool settle_for_night(game_directory& directory, bool dry_run, file_error& error, file_error& kept,
                      bool& previous_kept, stop_state& found) {
  previous_kept = false;
  found = stop_state::settled;
  char data_file[file_name_bytes];
  if (!find_game_file(directory, player_file_name, data_file, error)) {
    return false;
  }
  char archive[file_name_bytes];
  (void)std::snprintf(
      archive, sizeof archive, "%s",
      archive_name_for(directory, data_file[0] != '\0' ? data_file : player_file_name));
  stop_reading stop;
  if (!read_stop_state(directory, data_file, archive, stop, error)) {
    return false;
  }
  found = stop.state;
  // A restore's new file, cut off before that restore changed anything.
  if (stop.stale_restore &&
      !clear_leftover(directory, restore_temporary,
                      data_file[0] != 0 ? data_file : player_file_name, dry_run, error)) {
    return false;
  }
  // A dry run tells what the night would put right, and leaves it.
  if (dry_run &&
      (stop.state == stop_state::purge_unfinished || stop.state == stop_state::previous_left)) {
    return true;
  }
  switch (stop.state) {
    case stop_state::settled:
      return true;
    case stop_state::in_the_way:
      error = stop.obstacle;
      return false;
    case stop_state::restore_unsealed:
    case stop_state::restore_installed:
    case stop_state::restore_temporary:
      // The purge would lose or repeat what the restore's files hold.
      fail(error, "purging", player_file_name, 0);
      (void)std::snprintf(error.reason, sizeof error.reason,
                          "an interrupted zp_bull --restore left %s; run zp_bull --restore to "
                          "finish it",
                          stop.left);
      return false;
    case stop_state::purge_unfinished:
      return undo_unfinished_purge(directory, archive, error);
    case stop_state::previous_left:
      previous_kept = !remove_durably(directory, previous_archive, kept);
      return true;
  }
  return true;
}

}  // namespace zp
