// The signal a write past the file-size limit raises.
#pragma once

namespace zp {

/// From now on a write past the file-size limit fails with EFBIG, which the
/// run reports and recovers from, instead of ending the run halfway. Called
/// before the run first writes a file; a night that writes none never asks.
void ignore_file_size_signal();

}  // namespace zp
