// Runs a command with its standard streams on /dev/null and prints one line:
// the nanoseconds it took and its peak resident memory in KiB. With --fsync
// FILE the time also covers an fsync of FILE once the command is done, so
// that a copy made by cp pays for its durability as the program does.
//   run_timed [--fsync FILE] COMMAND [ARGUMENT...]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

long long now_ns() {
  timespec time = {};
  (void)clock_gettime(CLOCK_MONOTONIC, &time);
  return static_cast<long long>(time.tv_sec) * 1000000000LL + time.tv_nsec;
}

bool sync_file(const char* path) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::perror(path);
    return false;
  }
  const bool synced = fsync(fd) == 0;
  if (!synced) {
    std::perror(path);
  }
  return close(fd) == 0 && synced;
}

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  const char* sync_path = nullptr;
  if (argc > 2 && std::strcmp(argv[1], "--fsync") == 0) {
    sync_path = argv[2];
    first = 3;
  }
  if (first >= argc) {
    std::fputs("usage: run_timed [--fsync FILE] COMMAND [ARGUMENT...]\n", stderr);
    return 2;
  }
  // Opened before the clock starts, so neither side pays for it.
  const int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0) {
    std::perror("run_timed: /dev/null");
    return 1;
  }
  const long long start = now_ns();
  const pid_t child = fork();
  if (child < 0) {
    std::perror("run_timed: fork");
    return 1;
  }
  if (child == 0) {
    if (dup2(null_fd, 0) < 0 || dup2(null_fd, 1) < 0 || dup2(null_fd, 2) < 0) {
      _exit(126);
    }
    execvp(argv[first], argv + first);
    _exit(127);
  }
  int status = 0;
  rusage usage = {};
  if (wait4(child, &status, 0, &usage) != child) {
    std::perror("run_timed: wait");
    return 1;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "run_timed: %s ended with status %d\n", argv[first],
                 WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    return 1;
  }
  if (sync_path != nullptr && !sync_file(sync_path)) {
    return 1;
  }
  const long long elapsed = now_ns() - start;
  if (std::printf("%lld %ld\n", elapsed, usage.ru_maxrss) < 0 || std::fclose(stdout) != 0) {
    std::perror("run_timed: standard output");
    return 1;
  }
  return 0;
}
