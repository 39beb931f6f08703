// The lock that keeps two runs of zp_bull out of one game directory.
#pragma once

#include "files/file_error.h"
#include "files/game_directory.h"

namespace zp {

/// What a run found of who else may open zp_bull.lck.
enum class lock_access {
  game_only,       // its owner, its group and root alone (or there is no lock file)
  set_back,        // others could; this run set it to 0660 before locking it
  would_set_back,  // others can, and a run that did not only look would set it to 0660
  left_open,       // others can, and only its owner or root may change that
};

/// Keeps a second run of zp_bull out of the game's directory until this one
/// ends, waiting a while for one that is running; two at once would remove
/// each other's temporary files. The lock is zp_bull.lck, which only the
/// run's user, the directory's group and root can open: one that others
/// may open is set back to 0660 first, as far as the run may, and `access`
/// says what was found. A lock file that is another file too is refused,
/// `directory`, not yet listed, telling which. A dry run makes no lock
/// file, shares the lock with other dry runs and waits for no one.
bool lock_game_directory(game_directory& directory, bool dry_run, lock_access& access,
                         file_error& error);

}  // namespace zp
