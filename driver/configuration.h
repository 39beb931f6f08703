// Reading the bulletin settings from the game's configuration file.
#pragma once

#include <cstdio>

#include "bulletins/bulletin_settings.h"
#include "files/bulletin_target.h"

namespace zp {

/// Fills `settings` from lines 6 to 8 of an open configuration file, read as
/// DOS text. Lines that are not there are taken as empty. Returns false on a
/// read error.
bool read_bulletin_settings(std::FILE* file, bulletin_settings& settings);

/// Opens the configuration at `path` without waiting, or, `judged` on its
/// way in by a run as root, again from that look, and reads its settings;
/// false when it is not a regular file or cannot be read.
bool read_configuration(const char* path, const guarded_file& judged, bulletin_settings& settings);

}  // namespace zp
