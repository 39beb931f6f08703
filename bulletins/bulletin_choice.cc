#include "bulletins/bulletin_choice.h"

#include <strings.h>

#include <cstring>

namespace zp {

// An empty kind, or any beginning of "WILDCAT3", is taken to mean that the
// BBS shows the Wildcat! bulletin only, so no plain copy is made.
bulletin_choice choose_bulletins(const bulletin_settings& settings) {
  bulletin_choice choice;
  choice.wildcat = strncasecmp(settings.kind, wildcat_kind, std::strlen(wildcat_kind)) == 0;
  choice.kind_is_stem = strncasecmp(settings.kind, wildcat_kind, std::strlen(settings.kind)) == 0;
  choice.plain_copy =
      !choice.kind_is_stem && (settings.plain_path[0] != '\0' || settings.plain_path_holds_nul);
  return choice;
}

}  // namespace zp
