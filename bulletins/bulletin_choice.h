// Which bulletins lines 6 and 8 ask for: decided once, for the night that
// writes them and for the dry run that says how it read them.
#pragma once

#include "bulletins/bulletin_settings.h"

namespace zp {

/// The kind that selects the Wildcat! bulletin, in any case.
constexpr const char* wildcat_kind = "WILDCAT3";

struct bulletin_choice {
  bool wildcat;       // the main bulletin in Wildcat! @-codes, else in ANSI
  bool kind_is_stem;  // the kind is empty or a beginning of WILDCAT3: no plain copy
  bool plain_copy;    // a plain copy is written to line 8's path
};

/// The bulletins `settings` ask for, read the same before and after the
/// kind is upper-cased.
bulletin_choice choose_bulletins(const bulletin_settings& settings);

}  // namespace zp
