// Noticing a system clock that has gone back, before it can purge anyone.
#pragma once

namespace zp {

/// When the system clock is more than a day behind the last change of
/// player.dat, zp_bull.dat or player.old (the first found so), says so on
/// standard output and returns true.
bool clock_is_behind_the_game_files();

}  // namespace zp
