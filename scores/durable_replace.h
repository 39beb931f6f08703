// Replacing a file so that a crash or a full disk leaves the old one or the
// new one, whole: write a temporary beside it, sync it, rename it over.
#pragma once

#include <cstddef>

#include "scores/file_error.h"

namespace zp {

struct durable_replace {
  int fd;
  const char* temporary;
  const char* target;
  std::size_t buffered;
  unsigned char* buffer;
  std::size_t capacity;
};

/// Creates (or empties) `temporary`, with `target`'s permissions when it
/// exists. Writes are gathered in `buffer` of `capacity` bytes; one that
/// would fill it goes straight to the file.
bool begin_replace(durable_replace& replace, const char* temporary, const char* target,
                   unsigned char* buffer, std::size_t capacity, file_error& error);

bool replace_write(durable_replace& replace, const void* bytes, std::size_t length,
                   file_error& error);

/// Syncs and closes the temporary, renames it over the target and syncs the
/// directory. On failure the temporary is removed and the target untouched.
bool commit_replace(durable_replace& replace, file_error& error);

/// Closes and removes the temporary; the target stays as it was.
void abandon_replace(durable_replace& replace);

}  // namespace zp
