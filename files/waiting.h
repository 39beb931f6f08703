// Waiting a bounded time for another program to let go of a file.
#pragma once

#include <ctime>

namespace zp {

/// How long a run waits, in all, for another program to let go of a file:
/// 10 seconds, less in a test build.
int wait_seconds();

/// A moment on the monotonic clock.
struct deadline {
  timespec at;
};

deadline deadline_in(int seconds);

bool deadline_passed(const deadline& limit);

/// Sleeps, going on after a signal until the time is up.
void pause_milliseconds(long milliseconds);

}  // namespace zp
