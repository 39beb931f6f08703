// Reading the bulletin settings from the game's configuration file.
#pragma once

#include <cstdio>

#include "bulletins/bulletin_settings.h"

namespace zp {

/// Fills `settings` from lines 6 to 8 of an open configuration file, read as
/// DOS text. Lines that are not there are taken as empty. Returns false on a
/// read error.
bool read_bulletin_settings(std::FILE* file, bulletin_settings& settings);

}  // namespace zp
