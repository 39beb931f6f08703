// Whether two looks at the file system saw the same file.
#pragma once

#include <sys/stat.h>

namespace zp {

inline bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace zp
