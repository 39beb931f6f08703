#include "driver/report.h"

#include <pwd.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "console/console.h"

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

// A file an earlier run as root left behind is the directory owner's again
// once chowned; running zp_bull as root would not help, since such a run
// works as the directory's owner.
void report_not_ours(const file_error& error) {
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
  file_error shown = error;
  mark_control_bytes(shown.file);
  char message[2 * file_name_bytes + 128];
  describe_file_error(shown, message, sizeof message);
  output_text(message);
}

}  // namespace zp
