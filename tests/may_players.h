// The players of May that the golden bulletins in tests/golden are made from
// (MAY_PLAYERS and MAY_HOLDER in tests/golden/make_golden.py): more than ten
// in May, with ties at 420, 150 and -5, a name cut at 30, one of exactly 30,
// a player who is replaced (Gus) and one passed over (Cy), and players of
// other months whom the purge drops before the bulletins.
#pragma once

#include <string>

#include "tests/process.h"

namespace zp_test {

struct fixture_player {
  const char* name;
  int month;
  int score;
};

inline constexpr fixture_player may_players[] = {
    {"Vera Quill", 5, 420},
    {"Bram Okonkwo", 5, 150},
    {"Nox", 5, -5},
    {"Gus", 5, -300},
    {"April Ace", 4, 30000},
    {"Tilda Marsh", 5, 420},
    {"Ottoline Bartholomew Quackenbush", 5, 2001},
    {"Dot", 5, 0},
    {"Raymond Exactly Thirty Letters", 5, 12345},
    {"Lu", 5, 7},
    {"Kit", 5, 150},
    {"Wyn", 5, -5},
    {"Cy", 5, -20},
    {"Juneau", 6, 999},
};

inline std::string may_player_file() {
  std::string bytes;
  for (const fixture_player& player : may_players) {
    bytes += player_bytes(player.name, player.month, player.score);
  }
  return bytes;
}

/// Old Champion with 20000, which no May player beats; the bytes after the
/// name's NUL are the end of an older name and must never reach a bulletin.
inline std::string may_holder_file() {
  std::string name = std::string("Old Champion") + '\0' + "der Name Tail";
  name.resize(30, 'x');
  return name + "\x20\x4E";
}

}  // namespace zp_test
