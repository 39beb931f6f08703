#include "driver/game_identity.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace zp {
namespace {

constexpr mode_t written_by_others = S_IWGRP | S_IWOTH;

identity_change failed_with(uid_t user, int code) {
  return {identity_outcome::failed, user, code};
}

// initgroups before setgid before setuid: each needs the privilege the next
// one gives up.
identity_change become(uid_t user, gid_t file_group) {
  const passwd* entry = getpwuid(user);
  const gid_t group = entry != nullptr ? entry->pw_gid : file_group;
  const bool grouped =
      entry != nullptr ? initgroups(entry->pw_name, group) == 0 : setgroups(0, nullptr) == 0;
  if (!grouped || setgid(group) != 0 || setuid(user) != 0) {
    return failed_with(user, errno);
  }
  // A setuid that left a saved root behind would let root back in.
  if (setuid(0) == 0 || seteuid(0) == 0 || getuid() != user || geteuid() != user ||
      getgid() != group || getegid() != group) {
    return failed_with(user, 0);
  }
  return {identity_outcome::game_user, user, 0};
}

}  // namespace

identity_change take_game_identity(const char* configuration) {
  if (geteuid() != 0) {
    return {identity_outcome::unchanged, geteuid(), 0};
  }
  struct stat directory;
  if (stat(".", &directory) != 0) {
    return failed_with(0, errno);
  }
  if (directory.st_uid != 0) {
    return become(directory.st_uid, directory.st_gid);
  }
  struct stat file;
  if (configuration != nullptr && stat(configuration, &file) != 0) {
    return {identity_outcome::configuration_unreadable, 0, errno};
  }
  if (configuration != nullptr && file.st_uid != 0) {
    return become(file.st_uid, file.st_gid);
  }
  if ((directory.st_mode & written_by_others) != 0) {
    return {identity_outcome::directory_unsafe, 0, 0};
  }
  if (configuration != nullptr && (file.st_mode & written_by_others) != 0) {
    return {identity_outcome::configuration_unsafe, 0, 0};
  }
  return {identity_outcome::root_kept, 0, 0};
}

}  // namespace zp
