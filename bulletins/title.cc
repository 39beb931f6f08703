/*
 * Draws the two-word title one row at a time from letter shapes of 3 by 3 bytes. title_row fills a
 * row_builder: put_word walks the letters' columns, blanks are only counted until a mark follows,
 * and put_byte stores what fits. The run between the words goes out as blanks or as a cursor
 * sequence made from the same count.
 */
#include "bulletins/title.h"

#include <cstdio>
#include <cstring>

namespace zp {
namespace {

constexpr int letter_width = 3;
constexpr int letter_gap = 1;
constexpr int word_gap = 5;

// Tall letters: double vertical strokes, single horizontal ones, in CP437.
//   Z      A      R      K      O      P      L      I      M
//   ──╖    ╓─╖    ╓─╖    ╥┌┘    ╓─╖    ╓─╖    ╥      ─╥─    ╓╥╖
//   ╓─╜    ╟─╢    ╟╥╜    ╟┤     ║ ║    ╟─╜    ║       ║     ║║║
//   ╙──    ╨ ╨    ╨╙─    ╨└┐    ╙─╜    ╨      ╙──    ─╨─    ╨ ╨
struct letter_shape {
  unsigned char row[title_rows][letter_width];
};

constexpr letter_shape letter_z = {{{0xC4, 0xC4, 0xB7}, {0xD6, 0xC4, 0xBD}, {0xD3, 0xC4, 0xC4}}};
constexpr letter_shape letter_a = {{{0xD6, 0xC4, 0xB7}, {0xC7, 0xC4, 0xB6}, {0xD0, ' ', 0xD0}}};
constexpr letter_shape letter_r = {{{0xD6, 0xC4, 0xB7}, {0xC7, 0xD2, 0xBD}, {0xD0, 0xD3, 0xC4}}};
constexpr letter_shape letter_k = {{{0xD2, 0xDA, 0xD9}, {0xC7, 0xB4, ' '}, {0xD0, 0xC0, 0xBF}}};
constexpr letter_shape letter_o = {{{0xD6, 0xC4, 0xB7}, {0xBA, ' ', 0xBA}, {0xD3, 0xC4, 0xBD}}};
constexpr letter_shape letter_p = {{{0xD6, 0xC4, 0xB7}, {0xC7, 0xC4, 0xBD}, {0xD0, ' ', ' '}}};
constexpr letter_shape letter_l = {{{0xD2, ' ', ' '}, {0xBA, ' ', ' '}, {0xD3, 0xC4, 0xC4}}};
constexpr letter_shape letter_i = {{{0xC4, 0xD2, 0xC4}, {' ', 0xBA, ' '}, {0xC4, 0xD0, 0xC4}}};
constexpr letter_shape letter_m = {{{0xD6, 0xD2, 0xB7}, {0xBA, 0xBA, 0xBA}, {0xD0, ' ', 0xD0}}};

constexpr const letter_shape* first_word[] = {&letter_z, &letter_a, &letter_r, &letter_k,
                                              &letter_o};
constexpr const letter_shape* second_word[] = {&letter_p, &letter_l, &letter_i, &letter_m};

struct row_builder {
  char* out;
  std::size_t size;
  std::size_t length;
  int pending_blanks;
};

void put_byte(row_builder& row, char byte) {
  // One byte stays free for the terminator title_row adds, so size must be at least 1. Bytes that
  // do not fit are dropped and not counted in length.
  if (row.length + 1 < row.size) {
    row.out[row.length++] = byte;
  }
}

// Blanks are held back until a mark follows them, so a row never ends in them.
void put_pending_blanks(row_builder& row) {
  for (; row.pending_blanks > 0; --row.pending_blanks) {
    put_byte(row, ' ');
  }
}

void put_column(row_builder& row, unsigned char column) {
  if (column == ' ') {
    ++row.pending_blanks;
    return;
  }
  put_pending_blanks(row);
  put_byte(row, static_cast<char>(column));
}

template <std::size_t letters>
void put_word(row_builder& row, const letter_shape* const (&word)[letters], int row_number) {
  for (std::size_t i = 0; i < letters; ++i) {
    if (i > 0) {
      row.pending_blanks += letter_gap;
    }
    for (unsigned char column : word[i]->row[row_number]) {
      put_column(row, column);
    }
  }
}

}  // namespace

std::size_t title_row(int row_number, bool cursor_gap, char* out, std::size_t size) {
  row_builder row{out, size, 0, 0};
  put_word(row, first_word, row_number);
  row.pending_blanks += word_gap;
  if (cursor_gap) {
    char sequence[16];
    // The first word ends in a mark on each row, so the count here is word_gap alone and the
    // sequence is \033[5C.
    const int length = std::snprintf(sequence, sizeof sequence, "\033[%dC", row.pending_blanks);
    // Cleared, or the second word would put the same five blanks after the sequence.
    row.pending_blanks = 0;
    // Any int fits in the sequence buffer, so `length` is what was written.
    for (int i = 0; i < length; ++i) {
      put_byte(row, sequence[i]);
    }
  }
  put_word(row, second_word, row_number);
  out[row.length] = '\0';
  return row.length;
}

}  // namespace zp
