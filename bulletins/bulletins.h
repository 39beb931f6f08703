// The score bulletins the BBS shows its callers.
#pragma once

#include "bulletins/bulletin_file.h"
#include "bulletins/bulletin_settings.h"
#include "scores/records.h"

namespace zp {

/// What every bulletin shows.
struct bulletin_content {
  const top_ten* table;
  const alltime_record* alltime;
  int month;
};

/// The bulletin step: shows a "Writing:" line per bulletin and writes the
/// main bulletin (Wildcat! or ANSI, by `kind`, which is upper-cased in
/// place) and the plain copy when wanted, from the sorted `table`; a dry
/// run writes none (see save_bulletin).
void write_bulletins(bulletin_settings& settings, const run_date& date, const top_ten& table,
                     const alltime_record& alltime, game_directory& directory, bool dry_run);

/// Each makes its layout and saves it at `path` (see save_bulletin); false
/// after a failure has been reported.
bool write_ansi_bulletin(const char* path, const bulletin_content& content,
                         game_directory& directory, bool dry_run);
bool write_wildcat_bulletin(const char* path, const bulletin_content& content,
                            game_directory& directory, bool dry_run);

/// Adds the plain layout to a bulletin started by the caller, who saves it.
void write_plain_bulletin(bulletin_file& out, const bulletin_content& content);

}  // namespace zp
