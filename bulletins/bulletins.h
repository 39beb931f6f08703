// The score bulletins the BBS shows its callers.
#pragma once

#include "bulletins/bulletin_file.h"
#include "bulletins/bulletin_settings.h"
#include "scores/last_month.h"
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
/// run writes none (see save_bulletin). `configuration`, the file the
/// settings came from, is named where a line of it must be put right.
/// Last month's bulletin, at a path of the command line's.
struct last_month_bulletin {
  const char* path;
  const last_month_standings* standings;
};

/// `last`, when given, is written after them in the main bulletin's kind,
/// or left as it is while the archive holds no record of that month.
void write_bulletins(bulletin_settings& settings, const char* configuration, const run_date& date,
                     const top_ten& table, const alltime_record& alltime, game_directory& directory,
                     bool dry_run, const last_month_bulletin* last = nullptr);

/// Each makes its layout and saves it at `path` (see save_bulletin, which
/// notes in `went` where it went); false after a failure has been reported.
bool write_ansi_bulletin(const char* path, const bulletin_content& content,
                         game_directory& directory, bool dry_run, replacement_set* set,
                         bulletin_place* went = nullptr,
                         const bulletin_place* const* apart_from = nullptr,
                         std::size_t apart_count = 0);
bool write_wildcat_bulletin(const char* path, const bulletin_content& content,
                            game_directory& directory, bool dry_run, replacement_set* set,
                            bulletin_place* went = nullptr,
                            const bulletin_place* const* apart_from = nullptr,
                            std::size_t apart_count = 0);

/// Adds the plain layout to a bulletin started by the caller, who saves it.
void write_plain_bulletin(bulletin_file& out, const bulletin_content& content);

}  // namespace zp
