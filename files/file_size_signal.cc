#include "files/file_size_signal.h"

#include <csignal>

namespace zp {

void ignore_file_size_signal() {
  static bool ignored = false;
  if (!ignored) {
    // SIG_IGN for SIGXFSZ is always accepted; there is nothing to report.
    (void)std::signal(SIGXFSZ, SIG_IGN);
    ignored = true;
  }
}

}  // namespace zp
