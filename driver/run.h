// One run of the bulletin utility, from banner to exit status.
#pragma once

#include <cstddef>

#include "scores/records.h"

namespace zp {

/// Where the run's date comes from: the system clock, or a fixed date.
using date_source = run_date (*)();

/// Today's date from the system clock, in local time.
run_date read_system_date();

/// The whole run, as the arguments ask. Returns the exit status.
int run_utility(int argc, const char* const* argv, date_source today);

/// `zp_bull --restore`: puts the last purge's records back into player.dat
/// and says so in one line; false when it could not.
bool run_restore();

/// The version cut from `revision`: from its first decimal digit to its last.
std::size_t version_text(const char* revision, char* out, std::size_t size);

/// The program's version, as the banner shows it.
std::size_t program_version(char* out, std::size_t size);

/// Writes the banner to the console, and its line feeds to standard output
/// too when `line_feeds_on_output`.
void show_banner(bool line_feeds_on_output);

}  // namespace zp
