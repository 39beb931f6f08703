// Putting a purge's two new files in place: the player file the game writes
// and the archive of what the purge dropped from it.
#pragma once

#include "files/durable_replace.h"
#include "files/game_files.h"
#include "files/player_lease.h"

namespace zp {

struct purge_files {
  durable_replace kept;          // the new player file
  durable_replace dropped;       // the new archive
  const char* previous_archive;  // where the archive it replaces waits
  player_lease read_lease;       // on the player file as read, if one could be had
  player_lease kept_lease;       // on the new player file, while its name is not yet sure
  bool archiving;                // else the archive stays as it is
  bool previous_kept;            // the archive replaced could not be removed
  file_error previous_error;     // why
};

enum class commit_end { done, start_over, failed };

/// Seals both files (the player file alone, unless `archiving`) and gives each its name by an
/// exchange with the file it replaces, the archive first, so that every record is in one of the two
/// at every moment; only then is the player file as read checked (the
/// lease unbroken, or without a lease its contents unchanged). A file
/// someone opened meanwhile gets its name back and the purge starts over.
/// Any failure puts back what was done, in reverse order: both files stay
/// as they were, or both are new. The leases are left to the caller.
commit_end commit_purge(purge_files& files, const block_reader& read, file_error& error);

/// Closes and removes what the purge wrote, after a failure or to start over.
void abandon_purge_files(purge_files& files);

}  // namespace zp
