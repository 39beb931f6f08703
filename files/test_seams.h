// What the test build may change about a run, so that tests reach the moments
// they check without waiting or timing. The files that include this one are
// compiled twice (CMakeLists.txt's zp_bull_seam_sources): for the program,
// where the seams are constants the compiler folds away and no step's name is
// left, and for the test build, where tests/dated_main.cc sets them.
#pragma once

#ifndef ZP_BULL_TEST_SEAMS
#error "files/test_seams.h: add this file to zp_bull_seam_sources in CMakeLists.txt"
#endif

namespace zp {

struct test_seams {
  // How long a run waits, in all, for another program; below 0, the program's
  // own wait.
  int wait_seconds;
  bool leases_unavailable;  // as on a file system without leases (NFS)
  const char* stop_at;      // named steps at which the run stops itself, in turn: "a,b"
};

#if ZP_BULL_TEST_SEAMS

extern test_seams seams;

/// Marks a named step of the run; in a test build told to stop there next,
/// the process stops itself (SIGSTOP) the first time, until it is continued.
void reach_step(const char* name);

#else

constexpr test_seams seams = {-1, false, nullptr};

// A macro, not an empty function, so that even an unoptimised build keeps
// no step's name.
#define reach_step(name) static_cast<void>(0)

#endif

}  // namespace zp
