// What a run that was stopped (killed, or the machine went down) left in the
// game's directory, read in one place, and what the next night does about it.
#pragma once

#include "files/file_error.h"
#include "files/game_directory.h"
#include "files/game_files.h"

namespace zp {

enum class stop_state {
  settled,            // nothing a run must see to first
  purge_unfinished,   // the player file still holds whole records of the archive
  previous_left,      // the earlier archive, beside a purge that is done
  restore_unsealed,   // the archive set aside, the player file not yet replaced
  restore_installed,  // the player file replaced, the set-aside archive not yet removed
  restore_temporary,  // a restore's new file, not yet in place, beside the archive
  in_the_way,         // a name in a shape no stopped run leaves
};

struct stop_reading {
  stop_state state;
  bool purge_marks;     // a purge's new player file or earlier archive is there
  bool stale_restore;   // a restore's new file, cut off: a leftover
  const char* left;     // the name the state is about
  file_error obstacle;  // for in_the_way: which file, and that it can be removed
};

/// Reads which names a stopped purge or restore left beside `data_file`
/// (empty when there is none) and its archive `archive`, and says what state
/// the directory is in. Whether a purge finished is told by the records
/// alone: it has not while the player file holds a whole record byte for
/// byte the same as one of the archive's, which only a stopped purge leaves.
bool read_stop_state(game_directory& directory, const char* data_file, const char* archive,
                     stop_reading& reading, file_error& error);

/// Before a night's purge: stops the night, with `error`, on what an
/// interrupted restore or a stray file left; puts the earlier archive back
/// over the archive of an unfinished purge, which the night then purges
/// again; and removes the earlier archive of a purge that is done. A failure
/// of that removal alone is told in `kept` and lets the night go on. `found`
/// is the state it found; a dry run changes nothing for it.
bool settle_for_night(game_directory& directory, bool dry_run, file_error& error, file_error& kept,
                      bool& previous_kept, stop_state& found);

}  // namespace zp
