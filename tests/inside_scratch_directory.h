// The score data lives in files of the current directory, so in-process tests
// of it run inside a fresh scratch directory and go back when they end.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "files/game_directory.h"
#include "tests/process.h"

namespace zp_test {

class inside_scratch_directory {
 public:
  inside_scratch_directory() : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(scratch_.path());
  }
  ~inside_scratch_directory() {
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
  }
  inside_scratch_directory(const inside_scratch_directory&) = delete;
  inside_scratch_directory& operator=(const inside_scratch_directory&) = delete;

 private:
  // Declared first so that it is removed only after we have left it.
  scratch_directory scratch_;
  std::filesystem::path previous_;
};

/// The current directory, listed now as a night lists the game's under its
/// lock: the listing sees the files made before this call, and the run's own
/// changes after it.
inline zp::game_directory& listed_here() {
  static zp::game_directory directory;
  zp::close_game_directory(directory);
  zp::list_game_directory(directory);
  return directory;
}

/// The permission bits of `path`, or -1 when it cannot be examined.
inline int file_mode(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 ? static_cast<int>(status.st_mode & 07777) : -1;
}

}  // namespace zp_test
