// The least a first night of a month can cost: reads FILE in 128 KiB reads,
// writes the first half of each read to one new file and the second half to
// the other, and fsyncs both. No writeback hints: the final fsyncs write
// everything, as a plain program would. The caller removes both files
// afterwards, outside any timing, as it does with what the run writes.
//   split_floor FILE FIRST_HALVES SECOND_HALVES
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace {

constexpr std::size_t read_bytes = 128 * 1024;
unsigned char block[read_bytes];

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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: split_floor FILE FIRST_HALVES SECOND_HALVES\n", stderr);
    return 2;
  }
  const int in = open(argv[1], O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    return fail(argv[1]);
  }
  int out[2];
  for (int i = 0; i < 2; ++i) {
    out[i] = open(argv[2 + i], O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out[i] < 0) {
      return fail(argv[2 + i]);
    }
  }
  for (;;) {
    const ssize_t n = read(in, block, read_bytes);
    if (n < 0) {
      return fail(argv[1]);
    }
    if (n == 0) {
      break;
    }
    const std::size_t half = static_cast<std::size_t>(n) / 2;
    if (!write_all(out[0], block, half)) {
      return fail(argv[2]);
    }
    if (!write_all(out[1], block + half, static_cast<std::size_t>(n) - half)) {
      return fail(argv[3]);
    }
  }
  for (int i = 0; i < 2; ++i) {
    if (fsync(out[i]) != 0 || close(out[i]) != 0) {
      return fail(argv[2 + i]);
    }
  }
  return close(in) == 0 ? 0 : fail(argv[1]);
}
