// Noticing a system clock that has gone back, before it can purge anyone.
#pragma once

#include "files/game_directory.h"

namespace zp {

/// When the system clock is more than a day behind the last change of
/// player.dat, zp_bull.dat or player.old in the game's directory (each one
/// found so is named), or the clock or one of those files' times cannot be
/// read, says so on standard output and returns true.
bool clock_check_stops_the_run(game_directory& directory);

}  // namespace zp
