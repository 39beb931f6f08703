// What the test build may change about a run, so that tests reach the moments
// they check without waiting or timing. The program itself never sets these.
#pragma once

namespace zp {

struct test_seams {
  int wait_seconds;         // how long a run waits, in all, for another program
  bool leases_unavailable;  // as on a file system without leases (NFS)
  const char* stop_at;      // named steps at which the run stops itself, in turn: "a,b"
};

extern test_seams seams;

/// Marks a named step of the run; in a test build told to stop there next,
/// the process stops itself (SIGSTOP) the first time, until it is continued.
void reach_step(const char* name);

}  // namespace zp
