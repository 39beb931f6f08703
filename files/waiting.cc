#include "files/waiting.h"

#include <cerrno>

#include "files/test_seams.h"

namespace zp {
namespace {

// The wait the manual page and the lock's message name.
constexpr int game_wait_seconds = 10;

timespec now() {
  timespec time = {};
  // The monotonic clock is always there on Linux.
  (void)clock_gettime(CLOCK_MONOTONIC, &time);
  return time;
}

}  // namespace

int wait_seconds() {
  return seams.wait_seconds >= 0 ? seams.wait_seconds : game_wait_seconds;
}

deadline deadline_in(int seconds) {
  deadline limit = {now()};
  limit.at.tv_sec += seconds;
  return limit;
}

bool deadline_passed(const deadline& limit) {
  const timespec time = now();
  // At exactly the limit, the deadline has not passed yet.
  return time.tv_sec > limit.at.tv_sec ||
         (time.tv_sec == limit.at.tv_sec && time.tv_nsec > limit.at.tv_nsec);
}

void pause_milliseconds(long milliseconds) {
  timespec pause = {milliseconds / 1000, (milliseconds % 1000) * 1000000};
  // An interrupting signal leaves the unslept rest in pause, so the next round sleeps only that.
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

}  // namespace zp
