/*
 * Reads the locale's name from the environment and judges from its spelling alone whether the
 * character set could be CP437, which spares console.cc from loading most locales. The name passes
 * from console_locale_name to locale_name_may_be_cp437, which cuts out the character set for
 * same_charset to compare.
 */
#include "console/locale_charset.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace zp {
namespace {

// The C library compares character set names on their letters and digits
// alone, in lower case: "IBM-437" and "ibm437" are one set.
bool same_charset(const char* name, std::size_t length, const char* wanted) {
  std::size_t at = 0;
  for (std::size_t i = 0; i < length; ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    } else if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) {
      continue;
    }
    // At its end `wanted` holds NUL, which equals no letter or digit, so a longer name fails here
    // before `at` can pass the end.
    if (wanted[at] != c) {
      return false;
    }
    ++at;
  }
  return wanted[at] == '\0';
}

}  // namespace

const char* console_locale_name() {
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && value[0] != '\0') {
      return value;
    }
  }
  return "";
}

bool locale_name_may_be_cp437(const char* name) {
  if (name[0] == '\0' || std::strcmp(name, "C") == 0 || std::strcmp(name, "POSIX") == 0) {
    return false;
  }
  const char* dot = std::strchr(name, '.');
  if (dot == nullptr) {
    return true;
  }
  const char* charset = dot + 1;
  const char* modifier = std::strchr(charset, '@');
  // For "en_US.IBM-437@euro" the length is 7, covering "IBM-437" alone.
  const std::size_t length =
      modifier != nullptr ? static_cast<std::size_t>(modifier - charset) : std::strlen(charset);
  return same_charset(charset, length, "cp437") || same_charset(charset, length, "ibm437") ||
         same_charset(charset, length, "437");
}

}  // namespace zp
