#include "files/file_error.h"

#include <cstdio>
#include <cstring>

namespace zp {

bool fail(file_error& error, const char* action, const char* file, int code) {
  error.action = action;
  // File names are fixed ones or directory entries, which fit; a longer path
  // would only be shortened in the message.
  (void)std::snprintf(error.file, sizeof error.file, "%s", file);
  error.code = code;
  error.reason[0] = '\0';
  error.not_ours = false;
  error.owner = 0;
  error.held_elsewhere = false;
  return false;
}

bool fail_because(file_error& error, const char* action, const char* file, const char* reason,
                  const char* named) {
  fail(error, action, file, 0);
  (void)std::snprintf(error.reason, sizeof error.reason, "%s%s", reason, named);
  return false;
}

bool fail_not_ours(file_error& error, const char* action, const char* file, uid_t owner) {
  fail(error, action, file, 0);
  error.not_ours = true;
  error.owner = owner;
  return false;
}

}  // namespace zp

namespace zp {

void describe_file_error(const file_error& error, char* out, std::size_t size) {
  // The buffer holds any file name and reason; were it short, the line would
  // be cut, which is better than no report.
  (void)std::snprintf(out, size, "Error %s %s: %s\n", error.action, error.file,
                      error.reason[0] != '\0' ? error.reason : std::strerror(error.code));
}

}  // namespace zp
