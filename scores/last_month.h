// Last month's final standings, from the archive the month's purge filled.
#pragma once

#include "files/file_error.h"
#include "files/game_directory.h"
#include "scores/after_a_stop.h"
#include "scores/records.h"

namespace zp {

struct last_month_standings {
  int month;                      // the month before the run's, 1 to 12
  bool any;                       // the archive holds a record of that month
  top_ten table;                  // the ten best of them, sorted
  char archive[file_name_bytes];  // the archive's name, as a purge spells it
};

/// The month before `date`'s, from the archive as it stands after tonight's
/// purge, or, `foreseen` (a run that only looks), as it would stand after
/// the purge `month` foresaw and the undo of a stopped purge (`found`):
/// that month's records in file order, the later of two of one name
/// counting, and their top ten.
bool gather_last_month(game_directory& directory, const run_date& date, const month_summary& month,
                       bool foreseen, stop_state found, last_month_standings& standings,
                       file_error& error);

}  // namespace zp
