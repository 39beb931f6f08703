// Whether two looks at a file saw the same file, whatever its names.
#pragma once

#include <sys/stat.h>

namespace zp {

/// True when both are of one file: the same device and inode.
inline bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace zp
