#include "scores/record_table.h"

#include <cassert>
#include <cstring>

namespace zp {
namespace {

// Untouched pages cost nothing: a table of a few hundred players touches a
// few pages of each array.
player_record records[table_capacity];
// For each record, one more than the position of the record of its name
// before it, or 0: the chain of a name, newest first.
std::uint32_t same_name_before[table_capacity];
// Open addressing by name, each slot one more than the position of the
// newest record of a name, or 0; grown as the table fills.
constexpr std::size_t most_slots = 2 * table_capacity;
std::uint32_t slots[most_slots];
std::uint64_t marks[table_capacity / 64];
constexpr std::size_t fewest_slots = 1024;
std::size_t slot_count = 0;
std::size_t count = 0;

unsigned char stream_bytes[record_size * 3276];

std::size_t name_hash(const player_record& record) {
  std::uint32_t hash = 2166136261U;
  for (std::size_t i = 0; i < record_name_bytes; ++i) {
    hash = (hash ^ record.bytes[i]) * 16777619U;
  }
  return hash;
}

bool same_name(const player_record& a, const player_record& b) {
  return std::memcmp(a.bytes, b.bytes, record_name_bytes) == 0;
}

// The slot of `record`'s name: the one holding it, or the empty one where it goes.
std::size_t slot_of(const player_record& record) {
  std::size_t slot = name_hash(record) & (slot_count - 1);
  while (slots[slot] != 0 && !same_name(records[slots[slot] - 1], record)) {
    slot = (slot + 1) & (slot_count - 1);
  }
  return slot;
}

// Positions in order, so that each name's slot ends at its newest record.
void grow_slots() {
  slot_count *= 2;
  std::memset(slots, 0, slot_count * sizeof slots[0]);
  for (std::size_t position = 0; position < count; ++position) {
    slots[slot_of(records[position])] = static_cast<std::uint32_t>(position + 1);
  }
}

long newest_named(const player_record& record) {
  if (slot_count == 0) {
    return -1;
  }
  const std::uint32_t held = slots[slot_of(record)];
  return static_cast<long>(held) - 1;
}

void mark(std::size_t position) {
  marks[position / 64] |= std::uint64_t{1} << (position % 64);
}

}  // namespace

void empty_record_table() {
  std::memset(marks, 0, (count + 63) / 64 * sizeof marks[0]);
  slot_count = fewest_slots;
  std::memset(slots, 0, slot_count * sizeof slots[0]);
  count = 0;
}

std::size_t table_count() {
  return count;
}

const player_record& table_record(std::size_t position) {
  assert(position < count);
  return records[position];
}

void table_append(const player_record& record) {
  assert(count < table_capacity && slot_count != 0);
  if (2 * (count + 1) > slot_count && slot_count < most_slots) {
    grow_slots();
  }
  const std::size_t slot = slot_of(record);
  same_name_before[count] = slots[slot];
  records[count] = record;
  slots[slot] = static_cast<std::uint32_t>(++count);
}

bool table_holds(const player_record& record) {
  for (long position = newest_named(record); position >= 0;
       position = static_cast<long>(same_name_before[position]) - 1) {
    if (std::memcmp(records[position].bytes, record.bytes, record_size) == 0) {
      return true;
    }
  }
  return false;
}

merged merge_into_table(const player_record& record) {
  if (table_holds(record)) {
    return merged::held;
  }
  const long newest = newest_named(record);
  if (newest >= 0) {
    records[newest] = record;
    return merged::replaced;
  }
  if (table_full()) {
    return merged::full;
  }
  table_append(record);
  return merged::appended;
}

void mark_in_table(const player_record& record, bool by_name) {
  for (long position = newest_named(record); position >= 0;
       position = static_cast<long>(same_name_before[position]) - 1) {
    if (by_name || std::memcmp(records[position].bytes, record.bytes, record_size) == 0) {
      mark(static_cast<std::size_t>(position));
    }
  }
}

bool table_later_of_name_and_month(std::size_t position) {
  assert(position < count);
  const player_record& record = records[position];
  for (long later = newest_named(record); later > static_cast<long>(position);
       later = static_cast<long>(same_name_before[later]) - 1) {
    if (record_month(records[later]) == record_month(record)) {
      return true;
    }
  }
  return false;
}

bool table_marked(std::size_t position) {
  return (marks[position / 64] >> (position % 64) & 1U) != 0;
}

std::size_t table_unmarked() {
  std::size_t unmarked = 0;
  for (std::size_t position = 0; position < count; ++position) {
    unmarked += table_marked(position) ? 0 : 1;
  }
  return unmarked;
}

bool fill_table_from(player_reader& reader) {
  const std::size_t before = count;
  const player_record* taken;
  std::size_t got;
  while (!table_full() && read_player_records(reader, taken, got)) {
    const std::size_t room = table_capacity - count;
    const std::size_t used = got < room ? got : room;
    for (std::size_t i = 0; i < used; ++i) {
      table_append(taken[i]);
    }
    // What did not fit is read again for the next table.
    reader.position -= (got - used) * record_size;
  }
  return count > before;
}

unsigned char* stream_block(std::size_t& capacity) {
  capacity = sizeof stream_bytes;
  return stream_bytes;
}

}  // namespace zp
