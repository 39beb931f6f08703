#include "files/test_seams.h"

#include <signal.h>

#include <cstring>

namespace zp {

test_seams seams = {-1, false, nullptr};

void reach_step(const char* name) {
  if (seams.stop_at != nullptr && std::strcmp(seams.stop_at, name) == 0) {
    // Once: a purge that starts over passes the same step again.
    seams.stop_at = nullptr;
    (void)raise(SIGSTOP);
  }
}

}  // namespace zp
