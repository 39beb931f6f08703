/*
 * Decides from the process's effective user and its groups, read afresh on each call.
 */
#include "files/ownership.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zp {
namespace {

bool in_group(gid_t group) {
  if (getegid() == group) {
    return true;
  }
  static gid_t groups[NGROUPS_MAX];
  // On failure count is -1, so the loop is skipped and the answer is false.
  const int count = getgroups(NGROUPS_MAX, groups);
  for (int i = 0; i < count; ++i) {
    if (groups[i] == group) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool can_keep_owner(const struct stat& file) {
  const uid_t self = geteuid();
  return self == 0 || (self == file.st_uid && in_group(file.st_gid));
}

}  // namespace zp
