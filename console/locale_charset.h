// What the name of the console's locale tells of its character set.
#pragma once

namespace zp {

/// The name of the locale the C library would take for LC_CTYPE: the first
/// of LC_ALL, LC_CTYPE and LANG that is set and not empty, else "".
const char* console_locale_name();

/// False when the locale `name` cannot have CP437 as its character set: the
/// C and POSIX locales, and any name whose character set (after the dot, up
/// to an @modifier) is another one. True when only loading it can tell.
bool locale_name_may_be_cp437(const char* name);

}  // namespace zp
