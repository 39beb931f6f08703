// The game's name in large box-drawn letters, the head of every bulletin.
#pragma once

#include <cstddef>

namespace zp {

constexpr int title_rows = 3;

/// Writes title row `row` (0 to 2) into `out` as CP437 text without a line
/// end. With `cursor_gap` the blank run between the words becomes one ANSI
/// cursor-forward sequence. Returns the length.
std::size_t title_row(int row, bool cursor_gap, char* out, std::size_t size);

}  // namespace zp
