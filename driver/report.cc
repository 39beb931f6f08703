#include "driver/report.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "console/console.h"
#include "driver/game_identity.h"
#include "files/waiting.h"

namespace zp {
namespace {

// The account's name, or its number where it has none.
void account_name(uid_t account, char (&name)[file_name_bytes]) {
  const passwd* entry = getpwuid(account);
  if (entry != nullptr && entry->pw_name != nullptr && std::strlen(entry->pw_name) < sizeof name) {
    (void)std::snprintf(name, sizeof name, "%s", entry->pw_name);
    return;
  }
  (void)std::snprintf(name, sizeof name, "%u", static_cast<unsigned>(account));
}

// The directory owner's lock keeps out whoever is not of its group; any
// other account's lock is one that others may hold, so it is handed to the
// run's user.
void report_lock_not_ours(const file_error& error) {
  char owner[file_name_bytes];
  account_name(error.owner, owner);
  output_around("", error.file, " belongs to ");
  struct stat directory;
  if (error.owner != 0 && stat(".", &directory) == 0 && directory.st_uid == error.owner) {
    output_around("", owner, "; run zp_bull as ");
    output_around("", owner, " or as one of its group\n");
    return;
  }
  char self[file_name_bytes];
  account_name(geteuid(), self);
  output_around("", owner, "; chown ");
  output_around("", self, " ");
  output_around("", error.file, "\n");
}

// The holder cannot be seen, only who may open the lock.
void report_lock_held(const file_error& error) {
  char owner[file_name_bytes];
  account_name(error.owner, owner);
  char waited[64];
  (void)std::snprintf(waited, sizeof waited, ": held for %d seconds by a process of ",
                      wait_seconds());
  output_around("Error locking ", error.file, waited);
  output_around("", owner, error.owner == 0 ? " or of its group\n" : ", of its group or of root\n");
}

// A run started as root that became another account: root would not help,
// so the advice names the account, why the run is it, and what to chown.
// Giving the game's directory to root instead would not make a run root.
bool report_not_ours_as_taken(const file_error& error) {
  const taken_identity& taken = identity_taken();
  if (taken.source == identity_source::none || taken.user == error.owner) {
    return false;
  }
  char owner[file_name_bytes];
  account_name(error.owner, owner);
  char user[file_name_bytes];
  account_name(taken.user, user);
  const bool by_configuration = taken.source == identity_source::configuration_owner;
  output_around("", error.file, " belongs to ");
  output_around("", owner, "; this run is ");
  output_around("", user, ", the owner of ");
  output_around("", by_configuration ? taken.configuration : "the game's directory", ": chown ");
  output_around("", user, " ");
  output_around("", error.file, "");
  if (by_configuration) {
    output_around(", or chown ", owner, " ");
    output_around("", taken.configuration, "");
  }
  output_text("\n");
  return true;
}

// A file an earlier run as root left behind is the directory owner's again
// once chowned; running zp_bull as root would not help, since such a run
// works as the directory's owner.
void report_not_ours(const file_error& error) {
  if (report_not_ours_as_taken(error)) {
    return;
  }
  if (std::strcmp(error.action, "lock") == 0) {
    report_lock_not_ours(error);
    return;
  }
  struct stat directory;
  if (error.owner == 0 && stat(".", &directory) == 0 && directory.st_uid != 0) {
    char directory_owner[file_name_bytes];
    account_name(directory.st_uid, directory_owner);
    output_around("", error.file, " belongs to root; chown ");
    output_around("", directory_owner, " ");
    output_around("", error.file, "\n");
    return;
  }
  char owner[file_name_bytes];
  account_name(error.owner, owner);
  output_around("", error.file, " belongs to ");
  output_around("", owner, "; run zp_bull as ");
  output_around("", owner, " to ");
  output_text(error.action);
  output_text(" it\n");
}

}  // namespace

void output_around(const char* before, const char* name, const char* after) {
  output_text(before);
  output_name(name);
  output_text(after);
}

void report(const file_error& error) {
  if (error.not_ours) {
    report_not_ours(error);
    return;
  }
  if (error.held_elsewhere) {
    report_lock_held(error);
    return;
  }
  file_error shown = error;
  mark_control_bytes(shown.file);
  char message[2 * file_name_bytes + 128];
  describe_file_error(shown, message, sizeof message);
  output_text(message);
}

void report_unsafe_path(const path_guard& guard, uid_t owner) {
  const struct stat& found = guard.status;
  char who[file_name_bytes + 16];
  if (guard.by_link || (found.st_mode & (S_IWGRP | S_IWOTH)) == 0) {
    char name[file_name_bytes];
    account_name(found.st_uid, name);
    (void)std::snprintf(who, sizeof who, "%s", name);
  } else if ((found.st_mode & S_IWOTH) != 0) {
    (void)std::snprintf(who, sizeof who, "anyone");
  } else {
    const group* entry = getgrgid(found.st_gid);
    if (entry != nullptr && entry->gr_name != nullptr &&
        std::strlen(entry->gr_name) < file_name_bytes) {
      (void)std::snprintf(who, sizeof who, "the group %s", entry->gr_name);
    } else {
      (void)std::snprintf(who, sizeof who, "the group %u", static_cast<unsigned>(found.st_gid));
    }
  }
  output_around("Error: ", guard.place,
                guard.by_link ? ", on the configuration's path, holds a symbolic link of "
                              : ", on the configuration's path, can be written by ");
  output_around("", who, "; let only root");
  if (owner != 0) {
    char name[file_name_bytes];
    account_name(owner, name);
    output_around(" and ", name, "");
  }
  output_text(" write it, or run zp_bull as the game's user\n");
}

}  // namespace zp
