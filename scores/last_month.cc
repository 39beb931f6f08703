/*
 * Loads last month's archive into the record table, which the purge uses as well, then ranks the
 * records of the month before the run's. Since it empties that table, it must run after the purge
 * is done with it, and it relies on the summary the purge filled in. In a foreseen run the files
 * are still as they were, so load_archive builds in memory what the purge would have left on disk.
 */
#include "scores/last_month.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "files/game_directory.h"
#include "files/game_files.h"
#include "scores/record_table.h"

namespace zp {
namespace {

// Whether `name` is an archive to read: a regular file, or, missing, none.
bool archive_to_read(game_directory& directory, const char* name, bool& there, file_error& error) {
  struct stat status;
  there = false;
  if (listed_as_absent(directory, name)) {
    return true;
  }
  if (lstat(name, &status) != 0) {
    return errno == ENOENT || fail(error, "reading", name, errno);
  }
  // lstat does not follow links, so a symbolic link counts as no archive, like a directory.
  there = S_ISREG(status.st_mode);
  return true;
}

bool too_many(const char* name, file_error& error) {
  char reason[96];
  (void)std::snprintf(reason, sizeof reason, "more than %zu records to rank as last month",
                      table_capacity);
  return fail_because(error, "reading", name, reason);
}

// The archive after tonight's purge into the table: as it is, or in a run
// that only looks, as the purge would leave it, by the same rule.
bool load_archive(game_directory& directory, const month_summary& month, bool foreseen,
                  stop_state found, unsigned run_month, file_error& error) {
  const char* archive = month.archive;
  // The undo has not happened on disk in a foreseen run, so the earlier archive is read under the
  // name it still has.
  if (foreseen && found == stop_state::purge_unfinished) {
    archive = previous_archive;
  }
  const bool purge_foreseen = foreseen && month.outcome == purge_outcome::purged;
  bool there = false;
  // A purge that does not add replaces the archive, so its present records are left out and
  // `there` stays false.
  if ((!purge_foreseen || month.added_to_archive) &&
      !archive_to_read(directory, archive, there, error)) {
    return false;
  }
  bool overflowed = false;
  if (there && !stream_records(
                   archive,
                   [&overflowed](const player_record& record) {
                     // Once set it stays set: reading goes on to the end, but nothing more is
                     // appended.
                     overflowed = overflowed || table_full();
                     if (!overflowed) {
                       table_append(record);
                     }
                   },
                   error)) {
    return false;
  }
  if (purge_foreseen && month.player_file[0] != '\0' &&
      !stream_records(
          month.player_file,
          [&](const player_record& record) {
            // The records of other months are the ones a purge drops. Testing `overflowed` here
            // also keeps the assignments below from clearing it.
            if (record_month(record) == run_month || overflowed) {
              return;
            }
            if (!month.added_to_archive) {
              overflowed = table_full();
              if (!overflowed) {
                table_append(record);
              }
            } else {
              // Merging, as note_dropped does, keeps a record the archive already holds from being
              // counted twice.
              overflowed = merge_into_table(record) == merged::full;
            }
          },
          error)) {
    return false;
  }
  return !overflowed || too_many(archive, error);
}

}  // namespace

bool gather_last_month(game_directory& directory, const run_date& date, const month_summary& month,
                       bool foreseen, stop_state found, last_month_standings& standings,
                       file_error& error) {
  // A run in January (1) looks for month 12, one in March (3) for month 2.
  standings.month = date.month == 1 ? 12 : date.month - 1;
  standings.any = false;
  start_top_ten(standings.table);
  (void)std::snprintf(standings.archive, sizeof standings.archive, "%s", month.archive);
  empty_record_table();
  if (!load_archive(directory, month, foreseen, found, static_cast<unsigned>(date.month), error)) {
    return false;
  }
  for (std::size_t position = 0; position < table_count(); ++position) {
    const player_record& record = table_record(position);
    // A caller who played across midnight: the later record counts.
    if (record_month(record) != standings.month || table_later_of_name_and_month(position)) {
      continue;
    }
    standings.any = true;
    offer_to_top_ten(standings.table, record);
  }
  sort_top_ten(standings.table, standings.table.n);
  return true;
}

}  // namespace zp
