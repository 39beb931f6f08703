/*
 * Carries out --restore: it locks the game's directory, lists it, lets restore_archive do the work
 * and turns the outcome into a message. The returned bool becomes the exit status in run_utility.
 */
#include <cstdio>

#include "console/console.h"
#include "driver/report.h"
#include "driver/run.h"
#include "files/directory_lock.h"
#include "files/game_files.h"
#include "scores/restore.h"

namespace zp {

bool run_restore() {
  file_error error = {};
  static game_directory directory;
  lock_access found_lock;
  if (!lock_game_directory(directory, /*dry_run=*/false, found_lock, error)) {
    report(error);
    return false;
  }
  // Listed only under the lock, so that no other run changes the names afterwards.
  list_game_directory(directory);
  restore_summary summary;
  if (!restore_archive(directory, summary, error)) {
    report(error);
    return false;
  }
  switch (summary.outcome) {
    case restore_outcome::restored: {
      // The largest 64-bit count has 20 digits, so 24 bytes hold it with its NUL.
      char count[24];
      (void)std::snprintf(count, sizeof count, "%llu", summary.records);
      output_text("Restored ");
      output_text(count);
      output_around(" records from ", summary.archive, " into ");
      output_around("", summary.data_file, "");
      // With 12 records and 1 already there, the line ends "; 1 was already there".
      if (summary.already != 0) {
        (void)std::snprintf(count, sizeof count, "%llu", summary.already);
        output_around("; ", count,
                      summary.already == 1 ? " was already there" : " were already there");
      }
      output_text("\n");
      // The bulletins still show the night the restore undid.
      output_text("Run zp_bull CONFIG again to rewrite the bulletins\n");
      return true;
    }
    // No archive counts as success, while a missing or busy data file below makes the run fail.
    case restore_outcome::no_archive:
      output_around("Nothing to restore: no ", summary.archive, " here\n");
      return true;
    case restore_outcome::no_data_file:
      output_around("Nothing to restore into: no ", summary.data_file, " here\n");
      return false;
    case restore_outcome::in_use:
      output_around("", summary.data_file,
                    " is in use by the game; run --restore again when no one plays\n");
      return false;
  }
  return false;
}

}  // namespace zp
