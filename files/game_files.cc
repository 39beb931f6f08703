#include "files/game_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "files/io_request.h"
#include "files/waiting.h"

namespace zp {
namespace {

bool find_differently_cased(game_directory& directory, const char* wanted,
                            char (&found)[file_name_bytes], file_error& error) {
  if (listing_covers(wanted) && directory_listed(directory)) {
    (void)listed_in_any_case(directory, wanted, found);
    return true;
  }
  DIR* folder = opendir(".");
  if (folder == nullptr) {
    return fail(error, "reading", ".", errno);
  }
  errno = 0;
  while (const dirent* entry = readdir(folder)) {
    // Of several spellings, the same one is taken on every run.
    if (strcasecmp(entry->d_name, wanted) == 0 &&
        (found[0] == '\0' || std::strcmp(entry->d_name, found) < 0)) {
      // A directory entry's name is at most 255 bytes, so it always fits.
      (void)std::snprintf(found, sizeof found, "%s", entry->d_name);
    }
    errno = 0;
  }
  const int read_errno = errno;
  if (closedir(folder) != 0 || read_errno != 0) {
    found[0] = '\0';
    return fail(error, "reading", ".", read_errno != 0 ? read_errno : errno);
  }
  return true;
}

// Reads until `want` bytes are there or the file ends. A short read that
// reaches `known_end` ends it too: asking again would only return 0.
ssize_t read_fully(int fd, unsigned char* buffer, std::size_t want, off_t offset, off_t known_end,
                   bool& ended) {
  std::size_t got = 0;
  while (got < want) {
    const ssize_t n = read(fd, buffer + got, one_request(want - got));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      return -1;
    }
    got += static_cast<std::size_t>(n);
    if (n == 0 || (got < want && offset + static_cast<off_t>(got) >= known_end)) {
      ended = true;
      break;
    }
  }
  return static_cast<ssize_t>(got);
}

}  // namespace

const char* archive_name_for(game_directory& directory, const char* player_file) {
  static const char old_extension[] = "old";
  static char archive[file_name_bytes];
  char spelled[file_name_bytes];
  (void)std::snprintf(spelled, sizeof spelled, "%s", player_file);
  const std::size_t length = std::strlen(spelled);
  if (length == std::strlen(player_file_name) && strcasecmp(spelled, player_file_name) == 0) {
    for (std::size_t i = 0; i < 3; ++i) {
      char& letter = spelled[length - 3 + i];
      const bool upper = letter >= 'A' && letter <= 'Z';
      letter = static_cast<char>(upper ? old_extension[i] - 'a' + 'A' : old_extension[i]);
    }
  } else {
    (void)std::snprintf(spelled, sizeof spelled, "%s", archive_file_name);
  }
  // A directory that cannot be read here fails the run's next step anyway.
  file_error ignored;
  if (!find_game_file(directory, spelled, archive, ignored) || archive[0] == '\0') {
    (void)std::snprintf(archive, sizeof archive, "%s", spelled);
  }
  return archive;
}

bool find_game_file(game_directory& directory, const char* wanted, char (&found)[file_name_bytes],
                    file_error& error) {
  found[0] = '\0';
  char spelled[file_name_bytes];
  if (listing_covers(wanted) && directory_listed(directory)) {
    if (listed_exactly(directory, wanted)) {
      (void)std::snprintf(found, sizeof found, "%s", wanted);
      return true;
    }
    // Only a spelling in another case is left to look for.
    if (!listed_in_any_case(directory, wanted, spelled)) {
      return true;
    }
  }
  struct stat status;
  if (lstat(wanted, &status) == 0) {
    (void)std::snprintf(found, sizeof found, "%s", wanted);
    return true;
  }
  if (errno != ENOENT) {
    return fail(error, "reading", wanted, errno);
  }
  return find_differently_cased(directory, wanted, found, error);
}

bool open_game_file(const char* name, int& fd, struct stat& status, file_error& error) {
  // Not updating the access time keeps a night that only reads from
  // touching the game's file at all; only its owner may ask for that.
  constexpr int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  const deadline limit = deadline_in(wait_seconds());
  for (;;) {
    fd = open(name, flags | O_NOATIME);
    if (fd < 0 && errno == EPERM) {
      fd = open(name, flags);
    }
    // Someone else holds a lease on it (a file server, say): the open that
    // does not wait tells them, and they let go soon.
    if (fd >= 0 || errno != EWOULDBLOCK || deadline_passed(limit)) {
      break;
    }
    pause_milliseconds(50);
  }
  if (fd < 0) {
    const int open_errno = errno;
    struct stat link;
    if (open_errno == ELOOP && lstat(name, &link) == 0 && S_ISLNK(link.st_mode)) {
      return fail_because(error, "reading", name, "is a symbolic link");
    }
    return fail(error, "reading", name, open_errno);
  }
  int code = 0;
  const char* reason = nullptr;
  if (fstat(fd, &status) != 0) {
    code = errno;
  } else if (S_ISDIR(status.st_mode)) {
    code = EISDIR;
  } else if (!S_ISREG(status.st_mode)) {
    reason = "is not a regular file";
  }
  // O_NONBLOCK only kept the open from waiting on a FIFO or a device; a
  // regular file reads the same with it, as a bulletin is written with it.
  if (code == 0 && reason == nullptr) {
    return true;
  }
  (void)close(fd);
  fd = -1;
  return reason != nullptr ? fail_because(error, "reading", name, reason)
                           : fail(error, "reading", name, code);
}

bool open_block_reader(const char* name, unsigned char* block, std::size_t capacity,
                       block_reader& reader, file_error& error) {
  reader = block_reader{};
  reader.fd = -1;
  reader.name = name;
  reader.block = block;
  reader.capacity = capacity;
  if (!open_game_file(name, reader.fd, reader.status, error)) {
    return false;
  }
  // Only a hint for the read-ahead, of no use to a file one read takes; the
  // file reads the same without it.
  if (reader.status.st_size > static_cast<off_t>(capacity)) {
    (void)posix_fadvise(reader.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  }
  return true;
}

bool open_block_reader_on(int fd, const char* name, unsigned char* block, std::size_t capacity,
                          block_reader& reader, file_error& error) {
  reader = block_reader{};
  reader.name = name;
  reader.block = block;
  reader.capacity = capacity;
  reader.fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (reader.fd < 0) {
    return fail(error, "reading", name, errno);
  }
  if (fstat(reader.fd, &reader.status) != 0) {
    const int code = errno;
    (void)close(reader.fd);
    reader.fd = -1;
    return fail(error, "reading", name, code);
  }
  return true;
}

bool read_game_file_start(const char* name, unsigned char* bytes, std::size_t size,
                          std::size_t& got, struct stat& status, file_error& error) {
  int fd = -1;
  if (!open_game_file(name, fd, status, error)) {
    return false;
  }
  bool ended = false;
  const ssize_t n = read_fully(fd, bytes, size, 0, status.st_size, ended);
  int read_errno = n < 0 ? errno : 0;
  got = n < 0 ? 0 : static_cast<std::size_t>(n);
  if (close(fd) != 0 && read_errno == 0) {
    read_errno = errno;
  }
  return read_errno == 0 || fail(error, "reading", name, read_errno);
}

bool same_contents(const struct stat& now, const struct stat& then) {
  return now.st_size == then.st_size && now.st_mtim.tv_sec == then.st_mtim.tv_sec &&
         now.st_mtim.tv_nsec == then.st_mtim.tv_nsec && now.st_ctim.tv_sec == then.st_ctim.tv_sec &&
         now.st_ctim.tv_nsec == then.st_ctim.tv_nsec;
}

bool refill_block(block_reader& reader) {
  const std::size_t left = reader.filled - reader.position;
  std::memmove(reader.block, reader.block + reader.position, left);
  reader.block_start += static_cast<off_t>(reader.position);
  reader.filled = left;
  reader.position = 0;
  if (reader.ended) {
    return true;
  }
  // The size the file had when it was opened: whoever makes it longer after
  // that also changes what the checks before a purge's renames compare.
  const ssize_t got = read_fully(reader.fd, reader.block + left, reader.capacity - left,
                                 reader.block_start + static_cast<off_t>(left),
                                 reader.status.st_size, reader.ended);
  if (got < 0) {
    reader.read_error = errno;
    return false;
  }
  reader.filled += static_cast<std::size_t>(got);
  return true;
}

bool reread_block_from(block_reader& reader, off_t offset) {
  reader.block_start = offset;
  reader.ended = false;
  reader.filled = 0;
  reader.position = 0;
  if (lseek(reader.fd, offset, SEEK_SET) != offset) {
    reader.read_error = errno;
    return false;
  }
  return true;
}

bool close_block_reader(block_reader& reader, file_error& error) {
  const int closed = close(reader.fd);
  const int close_errno = errno;
  reader.fd = -1;
  if (reader.read_error != 0) {
    return fail(error, "reading", reader.name, reader.read_error);
  }
  if (closed != 0) {
    return fail(error, "reading", reader.name, close_errno);
  }
  return true;
}

}  // namespace zp
