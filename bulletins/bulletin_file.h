// A bulletin being written: DOS text, so every line feed goes out as CR LF.
#pragma once

#include <cstddef>
#include <cstdio>

namespace zp {

struct bulletin_file {
  std::FILE* file;
  const char* path;
  int error;  // errno of the first failed write, 0 while all is well
};

/// Opens the bulletin at `path` (a symbolic link there is followed) empty for
/// writing, creating it if need be; nullptr when it cannot be created or is
/// not a regular file.
std::FILE* open_bulletin(const char* path);

void put_text(bulletin_file& out, const char* text, std::size_t length);
void put_text(bulletin_file& out, const char* text);
void put_repeated(bulletin_file& out, unsigned char byte, int count);

/// printf-style line content.
void put_format(bulletin_file& out, const char* format, ...) __attribute__((format(printf, 2, 3)));

/// Flushes and closes the file; false, with `error` set, if any write failed.
bool close_bulletin(bulletin_file& out);

/// Reports a failed write on standard output: "Error writing <path>: <reason>".
void report_bulletin_error(const bulletin_file& out);

}  // namespace zp
