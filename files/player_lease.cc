#include "files/player_lease.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>

#include "files/game_files.h"
#include "files/same_file.h"
#include "files/test_seams.h"

namespace zp {
namespace {

bool notice_handler_installed = false;

void ignore_lease_break(int) {}

// The kernel's notice is SIGIO, whose default action would end the run. The
// notice itself tells nothing: with two files leased it cannot say which,
// so each lease is asked instead.
bool install_notice_handler() {
  if (notice_handler_installed) {
    return true;
  }
  struct sigaction action = {};
  action.sa_handler = ignore_lease_break;
  action.sa_flags = SA_RESTART;
  if (sigemptyset(&action.sa_mask) != 0 || sigaction(SIGIO, &action, nullptr) != 0) {
    return false;
  }
  notice_handler_installed = true;
  return true;
}

bool set_write_lease(player_lease& lease, int fd) {
  if (fcntl(fd, F_SETLEASE, F_WRLCK) != 0) {
    return false;
  }
  lease.fd = fd;
  return true;
}

}  // namespace

void start_waiting(lease_waiting& waiting) {
  if (!waiting.started) {
    waiting.started = true;
    waiting.limit = deadline_in(wait_seconds());
  }
}

bool lease_waiting_over(const lease_waiting& waiting) {
  return waiting.started && deadline_passed(waiting.limit);
}

lease_result take_player_lease(player_lease& lease, int fd, lease_waiting& waiting) {
  lease = no_lease;
  if (seams.leases_unavailable || !install_notice_handler()) {
    return lease_result::unavailable;
  }
  start_waiting(waiting);
  long pause = 10;
  while (!set_write_lease(lease, fd)) {
    if (errno != EAGAIN && errno != EBUSY) {
      return lease_result::unavailable;
    }
    reach_step("lease refused");
    if (lease_waiting_over(waiting)) {
      return lease_result::in_use;
    }
    pause_milliseconds(pause);
    if (pause < 100) {
      pause *= 2;
    }
  }
  return lease_result::held;
}

bool take_player_lease_now(player_lease& lease, int fd) {
  lease = no_lease;
  return !seams.leases_unavailable && install_notice_handler() && set_write_lease(lease, fd);
}

bool player_lease_held(const player_lease& lease) {
  return lease.fd >= 0;
}

bool player_lease_broken(const player_lease& lease) {
  // The kernel lowers the lease the moment someone opens the file, before
  // its signal arrives, and says so for this descriptor alone.
  return player_lease_held(lease) && fcntl(lease.fd, F_GETLEASE) != F_WRLCK;
}

void release_player_lease(player_lease& lease) {
  if (player_lease_held(lease)) {
    // Closing the descriptor would release it too; failing here changes nothing.
    (void)fcntl(lease.fd, F_SETLEASE, F_UNLCK);
    lease = no_lease;
  }
}

bool still_as_read(const char* name, const player_lease& lease, const struct stat& read,
                   bool exchanged) {
  struct stat now;
  if (stat(name, &now) != 0 || !same_file(now, read)) {
    return false;
  }
  if (player_lease_held(lease)) {
    return !player_lease_broken(lease);
  }
  return exchanged ? now.st_size == read.st_size && now.st_mtim.tv_sec == read.st_mtim.tv_sec &&
                         now.st_mtim.tv_nsec == read.st_mtim.tv_nsec
                   : same_contents(now, read);
}

}  // namespace zp
