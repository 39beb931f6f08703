// A run started as root does the game's work as the game's own user.
#pragma once

#include <sys/types.h>

#include "files/bulletin_target.h"

namespace zp {

enum class identity_outcome {
  unchanged,                 // not root to begin with
  game_user,                 // now the owner of the directory or the configuration
  root_kept,                 // both are root's, and only root can write them
  directory_unsafe,          // both are root's, and the directory is writable by others
  configuration_unsafe,      // both are root's, and the configuration is writable by others
  configuration_unreadable,  // the configuration could not be looked at
  path_unsafe,               // root's directory, and the configuration's path is not safe
  failed,                    // the identity could not be taken, or root could be regained
};

struct identity_change {
  identity_outcome outcome;
  uid_t user;
  int code;                 // errno of a failure, 0 when root could be regained
  const path_guard* guard;  // path_unsafe: the place on the path, and why
};

/// Whose identity a run started as root took, for its advice.
enum class identity_source {
  none,                 // not started as root, or stayed root
  directory_owner,      // the owner of the game's directory
  configuration_owner,  // the owner of the configuration file
};

struct taken_identity {
  identity_source source;
  uid_t user;
  const char* configuration;  // as given on the command line
};

/// What take_game_identity took; source none before it and when it took none.
const taken_identity& identity_taken();

/// As root, takes the identity of the game directory's owner, or else of
/// the configuration's: its groups from the password database, or for an id
/// without an entry the group of the file it owns and no others. Nothing is
/// opened before; `configuration` (nullptr for none) is only looked at.
/// In root's directory the configuration is reached folder by folder and
/// held in `judged` (directory -1 otherwise), to be read through it: the
/// folders on its path must be writable by root (and the configuration's
/// owner, whose identity the run then takes) alone.
identity_change take_game_identity(const char* configuration, guarded_file& judged);

}  // namespace zp
