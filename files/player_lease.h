// A write lease on player.dat while the purge replaces it: the kernel grants
// it only while no one else has the file open, holds back anyone who opens it
// meanwhile, and tells us, so that no write of a running game is lost.
#pragma once

#include <sys/stat.h>

#include "files/waiting.h"

namespace zp {

enum class lease_result {
  held,         // no one else has the file open, and anyone who opens it now waits
  unavailable,  // not the file's owner, or a file system without leases
  in_use,       // the file stayed open elsewhere for as long as we may wait
};

/// How long a run may wait, in all, for the game to let go of the file.
struct lease_waiting {
  bool started;
  deadline limit;
};

/// A lease on one open descriptor, or none: taken once, asked whether
/// anyone has opened the file since, and released on every way out.
struct player_lease {
  int fd;  // -1 while no lease is held
};

constexpr player_lease no_lease = {-1};

/// Takes a write lease on `fd`, the only descriptor of the file we hold,
/// sleeping and trying again while the file is open elsewhere, until the
/// run's time for waiting is spent.
lease_result take_player_lease(player_lease& lease, int fd, lease_waiting& waiting);

/// One try, for a file of our own that no one else should have open.
bool take_player_lease_now(player_lease& lease, int fd);

bool player_lease_held(const player_lease& lease);

/// True once someone has tried to open the leased file since the lease was
/// taken; they wait until it is released.
bool player_lease_broken(const player_lease& lease);

/// `name` still leads to the file that was `read`, and no one has written it
/// since: the lease says so where one is held, else a change check, which
/// cannot see a write that comes after it. `exchanged`: our own exchange of
/// names changed the file's ctime, so only its size and mtime count.
bool still_as_read(const char* name, const player_lease& lease, const struct stat& read,
                   bool exchanged);

/// Gives the lease up, if one is held; whoever waits to open the file goes on.
void release_player_lease(player_lease& lease);

/// Starts the run's time for waiting, unless it has started already.
void start_waiting(lease_waiting& waiting);

/// True when the run's time for waiting is spent.
bool lease_waiting_over(const lease_waiting& waiting);

}  // namespace zp
