// The three bulletin values taken from the game's configuration file.
#pragma once

#include <cstdio>

namespace zp {

constexpr int kind_bound = 14;
constexpr int path_bound = 127;

struct bulletin_settings {
  char kind[kind_bound + 1];
  char bulletin_path[path_bound + 1];
  char plain_path[path_bound + 1];
};

/// Fills `settings` from lines 6 to 8 of an open configuration file, read as
/// DOS text. Lines that are not there are taken as empty. Returns false on a
/// read error.
bool read_bulletin_settings(std::FILE* file, bulletin_settings& settings);

}  // namespace zp
