/*
 * Keeps the highest-scoring records seen so far in slots numbered from 1, so slot 0 holds no
 * entry. A table is started, then offered records one by one, and sorted last. Between offers
 * lowest_slot points at the smallest score, the one a better record replaces; sorting moves the
 * slots without updating it.
 */
#include <cstring>

#include "scores/records.h"

namespace zp {
namespace {

void fill_slot(top_ten_slot& slot, const player_record& record) {
  char name[record_name_bytes];
  record_name(record, name);
  std::memcpy(slot.name, name, std::strlen(name) + 1);
  slot.score = record_score(record);
}

int find_lowest_slot(const top_ten& table, int candidate) {
  for (int i = 1; i <= top_ten_slots; ++i) {
    if (table.slot[i].score < table.slot[candidate].score) {
      candidate = i;
    }
  }
  return candidate;
}

}  // namespace

void start_top_ten(top_ten& table) {
  std::memset(&table, 0, sizeof table);
  table.n = 0;
  table.lowest_slot = 1;
}

void offer_to_top_ten(top_ten& table, const player_record& record) {
  if (table.n < top_ten_slots) {
    table.n += 1;
    fill_slot(table.slot[table.n], record);
    if (table.slot[table.n].score < table.slot[table.lowest_slot].score) {
      table.lowest_slot = table.n;
    }
    return;
  }
  // A tie with the lowest entry keeps the earlier record.
  if (record_score(record) <= table.slot[table.lowest_slot].score) {
    return;
  }
  fill_slot(table.slot[table.lowest_slot], record);
  table.lowest_slot = find_lowest_slot(table, table.lowest_slot);
}

void sort_top_ten(top_ten& table, int n) {
  if (n < 2) {
    return;
  }
  top_ten_slot* slot = table.slot;
  top_ten_slot held;
  // Heapsort, lowest score first. While l > 1 it builds a heap with the largest score in slot 1;
  // then it moves that to slot ir and shrinks the heap.
  int l = n / 2 + 1;
  int ir = n;
  for (;;) {
    if (l > 1) {
      --l;
      held = slot[l];
    } else {
      held = slot[ir];
      slot[ir] = slot[1];
      --ir;
      if (ir == 1) {
        slot[1] = held;
        return;
      }
    }
    int i = l;
    int j = 2 * l;
    while (j <= ir) {
      if (j < ir && slot[j].score < slot[j + 1].score) {
        ++j;
      }
      if (held.score < slot[j].score) {
        slot[i] = slot[j];
        i = j;
        j = 2 * j;
      } else {
        j = ir + 1;
      }
    }
    slot[i] = held;
  }
}

}  // namespace zp
