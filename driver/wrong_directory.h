// Noticing a run started outside the game's directory, before it makes a
// lock file or empties a bulletin there.
#pragma once

namespace zp {

/// True, the reason told, when the current directory holds no player file
/// or archive in any spelling while the configuration's folder, another
/// directory, holds one: the run would show an empty month to the callers.
bool run_in_the_wrong_directory(const char* configuration);

}  // namespace zp
