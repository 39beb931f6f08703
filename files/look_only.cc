/*
 * Keeps one process-wide flag that can be set but not cleared.
 */
#include "files/look_only.h"

namespace zp {
namespace {

bool only_looking = false;

}  // namespace

void start_looking_only() {
  only_looking = true;
}

bool looking_only() {
  return only_looking;
}

}  // namespace zp
