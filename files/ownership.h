// Whether this run may give a replacement the owner and group of the file it
// replaces: a file the game's account can no longer write is not one to
// install.
#pragma once

#include <sys/stat.h>

namespace zp {

/// True when this process may set a new file to `file`'s owner and group: it
/// is root, or it is the owner and a member of the file's group.
bool can_keep_owner(const struct stat& file);

}  // namespace zp
