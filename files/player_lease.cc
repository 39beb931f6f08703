#include "files/player_lease.h"

#include <fcntl.h>
#include <signal.h>

#include <cerrno>

#include "files/test_seams.h"

namespace zp {
namespace {

volatile sig_atomic_t lease_broken = 0;
bool notice_handler_installed = false;

void note_lease_break(int) {
  lease_broken = 1;
}

// The kernel's notice is SIGIO, whose default action would end the run.
bool install_notice_handler() {
  if (notice_handler_installed) {
    return true;
  }
  struct sigaction action = {};
  action.sa_handler = note_lease_break;
  action.sa_flags = SA_RESTART;
  if (sigemptyset(&action.sa_mask) != 0 || sigaction(SIGIO, &action, nullptr) != 0) {
    return false;
  }
  notice_handler_installed = true;
  return true;
}

}  // namespace

bool lease_waiting_over(const lease_waiting& waiting) {
  return waiting.started && deadline_passed(waiting.limit);
}

lease_result take_player_lease(int fd, lease_waiting& waiting) {
  if (seams.leases_unavailable || !install_notice_handler()) {
    return lease_result::unavailable;
  }
  if (!waiting.started) {
    waiting.started = true;
    waiting.limit = deadline_in(wait_seconds());
  }
  long pause = 10;
  for (;;) {
    lease_broken = 0;
    if (fcntl(fd, F_SETLEASE, F_WRLCK) == 0) {
      return lease_result::held;
    }
    if (errno != EAGAIN && errno != EBUSY) {
      return lease_result::unavailable;
    }
    if (lease_waiting_over(waiting)) {
      return lease_result::in_use;
    }
    pause_milliseconds(pause);
    if (pause < 100) {
      pause *= 2;
    }
  }
}

bool player_lease_broken(int fd) {
  // The kernel lowers the lease the moment someone opens the file, before
  // its signal arrives; asking it closes the gap the signal would leave.
  return lease_broken != 0 || fcntl(fd, F_GETLEASE) != F_WRLCK;
}

void release_player_lease(int fd) {
  // Closing the descriptor would release it too; failing here changes nothing.
  (void)fcntl(fd, F_SETLEASE, F_UNLCK);
}

}  // namespace zp
