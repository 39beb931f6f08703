// The two questions a user may ask in place of naming a configuration file.
#pragma once

namespace zp {

/// Prints the usage for a lone `--help`, or the version for a lone
/// `--version`, on standard output, unless a file of that name is in the
/// current directory; true when it printed.
bool answer_help_or_version(int argc, const char* const* argv);

/// True for a lone `--restore`, unless a file of that name is in the current
/// directory.
bool asks_for_restore(int argc, const char* const* argv);

}  // namespace zp
