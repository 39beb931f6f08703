#include "driver/configuration.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "files/game_file_check.h"
#include "files/same_file.h"
#include "files/waiting.h"

namespace zp {
namespace {

constexpr int dos_end_of_file = 0x1A;
constexpr int lines_skipped = 5;

// The game writes its configuration as DOS text: carriage returns vanish and
// a Ctrl-Z byte ends the file, as the DOS runtime's text mode does.
struct dos_text_reader {
  std::FILE* file;
  bool ended;
};

int next_character(dos_text_reader& reader) {
  while (!reader.ended) {
    const int c = std::getc(reader.file);
    if (c == EOF || c == dos_end_of_file) {
      reader.ended = true;
    } else if (c != '\r') {
      return c;
    }
  }
  return EOF;
}

void skip_line(dos_text_reader& reader) {
  int c;
  do {
    c = next_character(reader);
  } while (c != EOF && c != '\n');
}

// Reads up to `bound` characters, stopping after a line feed, which is then
// dropped; a longer line is left for the next read.
void read_bounded(dos_text_reader& reader, char* value, int bound, bool& holds_nul) {
  int length = 0;
  holds_nul = false;
  while (length < bound) {
    const int c = next_character(reader);
    if (c == EOF) {
      break;
    }
    holds_nul = holds_nul || c == '\0';
    value[length++] = static_cast<char>(c);
    if (c == '\n') {
      break;
    }
  }
  if (length > 0 && value[length - 1] == '\n') {
    --length;
  }
  value[length] = '\0';
}

}  // namespace

bool read_bulletin_settings(std::FILE* file, bulletin_settings& settings) {
  std::memset(&settings, 0, sizeof settings);
  dos_text_reader reader{file, false};
  for (int line = 0; line < lines_skipped; ++line) {
    skip_line(reader);
  }
  read_bounded(reader, settings.kind, kind_bound, settings.kind_holds_nul);
  read_bounded(reader, settings.bulletin_path, path_bound, settings.bulletin_path_holds_nul);
  read_bounded(reader, settings.plain_path, path_bound, settings.plain_path_holds_nul);
  return std::ferror(file) == 0;
}

namespace {

// True when the file, of `size` bytes when looked at, is all in `bytes`;
// false when it is larger, or a read fails (the stream then reads it again
// and reports).
bool read_configuration_bytes(int fd, off_t size, char* bytes, std::size_t capacity,
                              std::size_t& got) {
  while (got < capacity) {
    const ssize_t n = read(fd, bytes + got, capacity - got);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      return false;
    }
    got += static_cast<std::size_t>(n);
    if (n == 0 || (got < capacity && static_cast<off_t>(got) >= size)) {
      return true;
    }
  }
  return false;
}

// Opened without waiting, so that a FIFO or a device at the name cannot hold
// the nightly event for ever; only a regular file is read. A lease held by
// another program is waited out, as for the game's files.
// A configuration judged on its way in is opened again from its O_PATH
// descriptor, not by its name, with the permissions of whoever the run is
// now. Only without /proc is it looked up again, in the folder it was found
// in; either way it must be the file judged.
int open_configuration(const char* path, const guarded_file& judged) {
  constexpr int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  if (judged.directory < 0) {
    return open(path, flags);
  }
  char descriptor[40];
  (void)std::snprintf(descriptor, sizeof descriptor, "/proc/self/fd/%d", judged.file);
  const int fd = open(descriptor, flags);
  if (fd >= 0 || errno != ENOENT) {
    return fd;
  }
  return openat(judged.directory, judged.name, flags | O_NOFOLLOW);
}

}  // namespace

bool read_configuration(const char* path, const guarded_file& judged, bulletin_settings& settings) {
  const bool held = judged.directory >= 0;
  if (held && !S_ISREG(judged.status.st_mode)) {
    return false;
  }
  const deadline limit = deadline_in(wait_seconds());
  int fd;
  while ((fd = open_configuration(path, judged)) < 0 && errno == EWOULDBLOCK &&
         !deadline_passed(limit)) {
    pause_milliseconds(50);
  }
  if (fd < 0) {
    return false;
  }
  struct stat status;
  // O_NONBLOCK stays: a regular file reads the same with it. A judged
  // configuration must be the very file judged.
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) ||
      (held && !same_file(status, judged.status))) {
    (void)close(fd);
    return false;
  }
  protect_configuration(path, status);
  // A configuration is a few lines: read whole in one call, it is parsed
  // from memory; a larger one is read as a stream.
  static char bytes[16384];
  std::size_t got = 0;
  const bool whole = read_configuration_bytes(fd, status.st_size, bytes, sizeof bytes, got);
  std::FILE* file = nullptr;
  if (whole) {
    if (close(fd) != 0) {
      return false;
    }
    if (got == 0) {
      std::memset(&settings, 0, sizeof settings);
      return true;
    }
    file = fmemopen(bytes, got, "r");
  } else {
    file = lseek(fd, 0, SEEK_SET) == 0 ? fdopen(fd, "r") : nullptr;
    if (file == nullptr) {
      (void)close(fd);
    }
  }
  if (file == nullptr) {
    return false;
  }
  const bool read = read_bulletin_settings(file, settings);
  const bool closed = std::fclose(file) == 0;
  return read && closed;
}

}  // namespace zp
