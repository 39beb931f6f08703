// How much one read, write or copy may ask the kernel for. Its answer comes
// back in an ssize_t, and a length within a file (off_t, 64 bits) may not
// even fit a 32-bit system's size_t: a longer length goes in several calls.
#pragma once

#include <sys/types.h>

#include <climits>
#include <cstddef>

namespace zp {

static_assert(sizeof(off_t) == 8, "files over 2 GiB need _FILE_OFFSET_BITS=64 on 32-bit systems");

constexpr std::size_t largest_request = SSIZE_MAX;

/// As much of `length` as one call may ask for.
constexpr std::size_t one_request(std::size_t length) {
  return length < largest_request ? length : largest_request;
}

/// As much of `length` bytes of a file, and of `room`, as one call may ask
/// for; 0 only when one of them is.
constexpr std::size_t one_request(off_t length, std::size_t room) {
  if (length <= 0) {
    return 0;
  }
  const std::size_t most = one_request(room);
  // Compared as off_t, which holds any size_t up to SSIZE_MAX.
  return length < static_cast<off_t>(most) ? static_cast<std::size_t>(length) : most;
}

}  // namespace zp
