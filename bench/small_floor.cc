// The least a night on a small player file can cost, for the benchmark of
// small nights to set the program against.
//   small_floor read FILE
// reads FILE in 128 KiB reads: a daily night needs no more.
//   small_floor purge FILE MONTH KEPT DROPPED BULLETIN...
// reads FILE once, looks at each 40-byte record's month and writes it into
// KEPT (of MONTH) or DROPPED, fsyncs both, renames KEPT over FILE and fsyncs
// the directory; then writes each BULLETIN (1300 bytes) to BULLETIN.tmp,
// fsyncs it, renames it over BULLETIN and fsyncs the directory, once per
// bulletin.
//   small_floor list-read FILE...
// lists the current directory once, to its end, then reads each FILE as
// `read` does: a daily night in a crowded directory needs no more. All
// names are in the current directory.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr std::size_t read_bytes = 128 * 1024;
constexpr std::size_t record_size = 40;
constexpr std::size_t bulletin_bytes = 1300;
unsigned char block[read_bytes];
unsigned char kept[read_bytes];
unsigned char dropped[read_bytes];

bool write_all(int fd, const unsigned char* bytes, std::size_t length) {
  while (length > 0) {
    const ssize_t n = write(fd, bytes, length);
    if (n < 0) {
      return false;
    }
    bytes += n;
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

int fail(const char* what) {
  std::perror(what);
  return 1;
}

bool sync_directory() {
  const int fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return fd >= 0 && fsync(fd) == 0 && close(fd) == 0;
}

int read_only(const char* path) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return fail(path);
  }
  ssize_t n;
  while ((n = read(fd, block, sizeof block)) > 0) {
  }
  return n < 0 || close(fd) != 0 ? fail(path) : 0;
}

int list_and_read(char** files, int count) {
  DIR* directory = opendir(".");
  if (directory == nullptr) {
    return fail("small_floor: opendir");
  }
  while (readdir(directory) != nullptr) {
  }
  if (closedir(directory) != 0) {
    return fail("small_floor: closedir");
  }
  for (int i = 0; i < count; ++i) {
    if (read_only(files[i]) != 0) {
      return 1;
    }
  }
  return 0;
}

int purge(const char* path, unsigned month, const char* kept_path, const char* dropped_path,
          char** bulletins, int bulletin_count) {
  const int in = open(path, O_RDONLY | O_CLOEXEC);
  const int keep = open(kept_path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  const int drop = open(dropped_path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (in < 0 || keep < 0 || drop < 0) {
    return fail("small_floor: open");
  }
  std::size_t carried = 0;
  ssize_t n;
  while ((n = read(in, block + carried, sizeof block - carried)) > 0) {
    const std::size_t have = carried + static_cast<std::size_t>(n);
    std::size_t kept_length = 0;
    std::size_t dropped_length = 0;
    std::size_t at = 0;
    for (; at + record_size <= have; at += record_size) {
      const unsigned record_month = block[at + 34] | (block[at + 35] << 8);
      unsigned char* into = record_month == month ? kept + kept_length : dropped + dropped_length;
      std::memcpy(into, block + at, record_size);
      (record_month == month ? kept_length : dropped_length) += record_size;
    }
    if (!write_all(keep, kept, kept_length) || !write_all(drop, dropped, dropped_length)) {
      return fail("small_floor: write");
    }
    carried = have - at;
    std::memmove(block, block + at, carried);
  }
  if (n < 0 || fsync(keep) != 0 || fsync(drop) != 0 || close(keep) != 0 || close(drop) != 0 ||
      close(in) != 0 || rename(kept_path, path) != 0 || !sync_directory()) {
    return fail("small_floor: purge");
  }
  std::memset(block, 'x', bulletin_bytes);
  for (int i = 0; i < bulletin_count; ++i) {
    char temporary[4096];
    (void)std::snprintf(temporary, sizeof temporary, "%s.tmp", bulletins[i]);
    const int fd = open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 || !write_all(fd, block, bulletin_bytes) || fsync(fd) != 0 || close(fd) != 0 ||
        rename(temporary, bulletins[i]) != 0 || !sync_directory()) {
      return fail(bulletins[i]);
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "read") == 0) {
    return read_only(argv[2]);
  }
  if (argc >= 3 && std::strcmp(argv[1], "list-read") == 0) {
    return list_and_read(argv + 2, argc - 2);
  }
  if (argc >= 6 && std::strcmp(argv[1], "purge") == 0) {
    return purge(argv[2], static_cast<unsigned>(std::atoi(argv[3])), argv[4], argv[5], argv + 6,
                 argc - 6);
  }
  std::fputs(
      "usage: small_floor read FILE\n"
      "       small_floor purge FILE MONTH KEPT DROPPED BULLETIN...\n"
      "       small_floor list-read FILE...\n",
      stderr);
  return 2;
}
