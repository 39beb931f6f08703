// What the fuzz targets share: a check that stops the fuzzer with a finding,
// and a scratch directory for code that works on files in the current
// directory. Each input runs inside it and returns to the starting directory
// afterwards, because the fuzzer itself reads and writes its corpus and
// findings by paths that may be relative.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

namespace zp_fuzz {

inline std::FILE* diagnostics = stderr;
inline std::string scratch_path;
inline int starting_directory = -1;

inline void leave_scratch() {
  if (starting_directory >= 0) {
    (void)fchdir(starting_directory);
  }
}

/// Stops the fuzzer with a finding when `holds` is false.
inline void check(bool holds, const char* what) {
  if (!holds) {
    leave_scratch();
    std::fprintf(diagnostics, "%s: %s\n", program_invocation_short_name, what);
    std::abort();
  }
}

inline std::set<std::string> scratch_entries() {
  std::set<std::string> names;
  DIR* directory = opendir(".");
  check(directory != nullptr, "cannot list the scratch directory");
  while (const dirent* entry = readdir(directory)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      names.insert(entry->d_name);
    }
  }
  closedir(directory);
  return names;
}

inline void empty_scratch() {
  for (const std::string& name : scratch_entries()) {
    (void)unlink(name.c_str());
  }
}

inline void remove_scratch() {
  if (scratch_path.empty() || chdir(scratch_path.c_str()) != 0) {
    return;
  }
  empty_scratch();
  leave_scratch();
  (void)rmdir(scratch_path.c_str());
}

/// Makes the directory under $TMPDIR (or /tmp), removed again at exit.
inline void make_scratch(const char* prefix) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/" + prefix + ".XXXXXX";
  check(mkdtemp(pattern.data()) != nullptr, "cannot make a scratch directory");
  scratch_path = pattern;
  starting_directory = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  check(starting_directory >= 0, "cannot hold the starting directory");
  std::atexit(remove_scratch);
}

/// Enters the scratch directory, emptied, for one input.
inline void enter_scratch() {
  check(chdir(scratch_path.c_str()) == 0, "cannot enter the scratch directory");
  empty_scratch();
}

inline bool read_whole_file(const char* name, std::string& bytes) {
  std::FILE* file = std::fopen(name, "rb");
  if (file == nullptr) {
    return false;
  }
  bytes.clear();
  char block[4096];
  std::size_t got;
  while ((got = std::fread(block, 1, sizeof block, file)) > 0) {
    bytes.append(block, got);
  }
  const bool read = std::ferror(file) == 0;
  std::fclose(file);
  return read;
}

inline void write_whole_file(const char* name, const std::string& bytes) {
  std::FILE* file = std::fopen(name, "wb");
  check(file != nullptr, "cannot create an input file");
  check(bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size(),
        "cannot write an input file");
  check(std::fclose(file) == 0, "cannot close an input file");
}

}  // namespace zp_fuzz
