// What a run that only looks says of the night it has gone through: the dry
// run's facts, one a line, or the standings as JSON.
#pragma once

#include "bulletins/bulletin_settings.h"
#include "files/directory_lock.h"
#include "scores/after_a_stop.h"
#include "scores/last_month.h"
#include "scores/records.h"

namespace zp {

/// Who reads what a run finds.
enum class night_view {
  real,     // the nightly run: it acts, and says what went wrong
  dry_run,  // it only looks, and says what the night would do
  json,     // it only looks, and prints the standings after tonight
};

/// "Directory: <the current directory>".
void tell_directory();

/// Who else may open zp_bull.lck, when others may.
void tell_lock_access(lock_access found);

/// What the night would put right first that a stopped run left, if anything.
void tell_stop_state(stop_state found);

/// How many records player.dat holds and what the purge would move.
void tell_player_file(const month_summary& month);
void tell_purge(const month_summary& month);

/// The all-time high after tonight, and whether zp_bull.dat would change.
void tell_alltime(const alltime_file& stored, const alltime_record& alltime, bool would_change);

/// "Kind: ...": the main bulletin's kind and whether a plain copy is made,
/// with line 6 as it was read.
void tell_kind(const bulletin_settings& settings);

/// "Top ten: <rank> <name> <score>", a line each, in the bulletin's order.
void tell_top_ten(const top_ten& table);

/// The standings after tonight as one JSON object and a line end.
/// `last_month`, nullptr when it could not be read, is null there as
/// while the archive holds no record of that month.
void print_standings_json(const run_date& date, const month_summary& month,
                          const alltime_record& alltime, const last_month_standings* last_month);

/// True while no one holds the all-time high: a blank name and 0.
bool no_alltime_holder(const alltime_record& alltime);

}  // namespace zp
