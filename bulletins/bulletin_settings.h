// The three values that say which bulletins to write, and where.
#pragma once

namespace zp {

constexpr int kind_bound = 14;
constexpr int path_bound = 127;

struct bulletin_settings {
  char kind[kind_bound + 1];
  char bulletin_path[path_bound + 1];
  char plain_path[path_bound + 1];
  // A NUL byte in a line cuts its text short there; what is left is not what
  // the sysop wrote.
  bool kind_holds_nul;
  bool bulletin_path_holds_nul;
  bool plain_path_holds_nul;
};

}  // namespace zp
