// What went wrong with a file, for the driver to report.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace zp {

constexpr std::size_t file_name_bytes = 256;

struct file_error {
  const char* action;  // "reading", "writing", "creating", ...
  char file[file_name_bytes];
  int code;                           // errno
  char reason[file_name_bytes + 64];  // said instead of errno's text unless empty
  bool not_ours;                      // `file` belongs to `owner`, whom the run cannot make owner
  uid_t owner;
  bool held_elsewhere;  // `file`, a lock of `owner`'s, stayed held by another process
};

/// Records a failure of `action` on `file` with errno value `code`; returns false.
bool fail(file_error& error, const char* action, const char* file, int code);

/// The same, for a failure that errno cannot name, such as "is a symbolic
/// link"; `named`, a file's name, is said after `reason`.
bool fail_because(file_error& error, const char* action, const char* file, const char* reason,
                  const char* named = "");

/// Records that `file`, owned by `owner`, cannot be replaced by this run,
/// which would have done `action` ("purge", "update", ...) to it.
bool fail_not_ours(file_error& error, const char* action, const char* file, uid_t owner);

}  // namespace zp

namespace zp {

/// "Error <action> <file>: <reason>\n", the one line that reports a failure.
void describe_file_error(const file_error& error, char* out, std::size_t size);

}  // namespace zp
