/*
 * Records a failed file operation and words it as one line of text.
 */
#include "scores/file_error.h"

#include <cstdio>
#include <cstring>

namespace zp {

// Copies `file`, cut to fit, but keeps only the pointer `action`. Always returns false, so callers
// can write `return fail(...)`.
bool fail(file_error& error, const char* action, const char* file, int code) {
  error.action = action;
  std::snprintf(error.file, sizeof error.file, "%s", file);
  error.code = code;
  return false;
}

}  // namespace zp

namespace zp {

void describe_file_error(const file_error& error, char* out, std::size_t size) {
  std::snprintf(out, size, "Error %s %s: %s\n", error.action, error.file,
                std::strerror(error.code));
}

}  // namespace zp
