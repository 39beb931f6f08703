// The one-line messages that report a failure on standard output.
#pragma once

#include <sys/types.h>

#include "files/bulletin_target.h"
#include "files/file_error.h"

namespace zp {

/// Writes `before`, `name` (control bytes marked) and `after`, in pieces, so
/// that no name is too long to be shown in full.
void output_around(const char* before, const char* name, const char* after);

/// "Error <action> <file>: <reason>\n", or, for a file the run may not
/// replace, whom it belongs to and who may run zp_bull on it.
void report(const file_error& error);

/// "Error: <folder>, on the configuration's path, can be written by <who>;
/// ..." (or holds a link of <who>'s), for a run as root that would read a
/// configuration of `owner`'s there.
void report_unsafe_path(const path_guard& guard, uid_t owner);

}  // namespace zp
