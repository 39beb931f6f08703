#include "files/test_seams.h"

#include <signal.h>

#include <cstddef>
#include <cstring>

namespace zp {

test_seams seams = {-1, false, nullptr};

void reach_step(const char* name) {
  if (seams.stop_at == nullptr) {
    return;
  }
  const char* comma = std::strchr(seams.stop_at, ',');
  const std::size_t length = comma != nullptr ? static_cast<std::size_t>(comma - seams.stop_at)
                                              : std::strlen(seams.stop_at);
  if (std::strncmp(seams.stop_at, name, length) == 0 && name[length] == '\0') {
    // Once each: a purge that starts over passes the same step again.
    seams.stop_at = comma != nullptr ? comma + 1 : nullptr;
    (void)raise(SIGSTOP);
  }
}

}  // namespace zp
