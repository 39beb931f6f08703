/*
 * Decides which account a run started as root goes on as, and gives root up for good when that is
 * another one. The owner of the current directory comes first; only in root's own directory is the
 * configuration's owner considered. A run that would stay root is refused when others can write
 * the directory or the configuration. A successful switch is recorded in `taken`, which
 * identity_taken hands to later error messages.
 */
#include "driver/game_identity.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "files/same_file.h"

namespace zp {
namespace {

// Mode 0775 & this mask leaves 0020, so it counts as written by others; 0755 leaves 0.
constexpr mode_t written_by_others = S_IWGRP | S_IWOTH;

// Changed only by become, once the switch is proved complete.
taken_identity taken = {identity_source::none, 0, nullptr};

identity_change failed_with(uid_t user, int code) {
  return {identity_outcome::failed, user, code, nullptr};
}

// The walk is made once to learn whose the configuration is, and, for
// another account's, again to judge the path by that owner; the file must
// not change between the two.
identity_outcome judge_configuration_path(const char* configuration, guarded_file& judged,
                                          path_guard& guard, int& code) {
  file_error error = {};
  guard.also_allowed = 0;
  if (!open_guarded_path(configuration, guard, judged, error)) {
    code = error.code;
    return identity_outcome::configuration_unreadable;
  }
  const uid_t owner = judged.status.st_uid;
  if (owner != 0) {
    // Copied because the second walk fills judged.status anew.
    const struct stat first = judged.status;
    close_guarded_file(judged);
    guard.also_allowed = owner;
    if (!open_guarded_path(configuration, guard, judged, error)) {
      code = error.code;
      return identity_outcome::configuration_unreadable;
    }
    // A different file or a new owner would make the allowance given to `owner` wrong, so it ends
    // as ESTALE.
    if (!same_file(judged.status, first) || judged.status.st_uid != owner) {
      close_guarded_file(judged);
      code = ESTALE;
      return identity_outcome::configuration_unreadable;
    }
  }
  return guard.broken ? identity_outcome::path_unsafe : identity_outcome::game_user;
}

// initgroups before setgid before setuid: each needs the privilege the next
// one gives up.
identity_change become(uid_t user, gid_t file_group, const taken_identity& from) {
  const passwd* entry = getpwuid(user);
  const gid_t group = entry != nullptr ? entry->pw_gid : file_group;
  // Without a password entry the supplementary groups are emptied, or root's would stay with the
  // process.
  const bool grouped =
      entry != nullptr ? initgroups(entry->pw_name, group) == 0 : setgroups(0, nullptr) == 0;
  if (!grouped || setgid(group) != 0 || setuid(user) != 0) {
    return failed_with(user, errno);
  }
  // A setuid that left a saved root behind would let root back in.
  if (setuid(0) == 0 || seteuid(0) == 0 || getuid() != user || geteuid() != user ||
      getgid() != group || getegid() != group) {
    // Code 0 sets this apart from a failed call, which carries its errno.
    return failed_with(user, 0);
  }
  taken = from;
  return {identity_outcome::game_user, user, 0, nullptr};
}

}  // namespace

const taken_identity& identity_taken() {
  return taken;
}

identity_change take_game_identity(const char* configuration, guarded_file& judged) {
  // Set before any return, so `judged` never carries stray descriptors back.
  judged.directory = -1;
  judged.file = -1;
  const uid_t self = geteuid();
  if (self != 0) {
    return {identity_outcome::unchanged, self, 0, nullptr};
  }
  struct stat directory;
  if (stat(".", &directory) != 0) {
    return failed_with(0, errno);
  }
  if (directory.st_uid != 0) {
    return become(directory.st_uid, directory.st_gid,
                  {identity_source::directory_owner, directory.st_uid, configuration});
  }
  // Static because a path_unsafe result points to it after the return.
  static path_guard guard;
  identity_outcome path = identity_outcome::game_user;
  if (configuration != nullptr) {
    int code = 0;
    path = judge_configuration_path(configuration, judged, guard, code);
    if (path == identity_outcome::configuration_unreadable) {
      return {path, 0, code, nullptr};
    }
  }
  const struct stat& file = judged.status;
  // The status is filled only when a configuration was given, so the null test must come first.
  const bool others_file = configuration != nullptr && file.st_uid != 0;
  if (!others_file && (directory.st_mode & written_by_others) != 0) {
    return {identity_outcome::directory_unsafe, 0, 0, nullptr};
  }
  if (configuration != nullptr && !others_file && (file.st_mode & written_by_others) != 0) {
    return {identity_outcome::configuration_unsafe, 0, 0, nullptr};
  }
  // Told only after the two refusals above, which take precedence over a broken path.
  if (path == identity_outcome::path_unsafe) {
    return {path, file.st_uid, 0, &guard};
  }
  if (others_file) {
    return become(file.st_uid, file.st_gid,
                  {identity_source::configuration_owner, file.st_uid, configuration});
  }
  return {identity_outcome::root_kept, 0, 0, nullptr};
}

}  // namespace zp
