#include <cstdio>
#include <cstring>

#include "bulletins/bulletins.h"
#include "console/console.h"
#include "console/cp437.h"
#include "driver/night_report.h"

namespace zp {
namespace {

// Ten names of 33 bytes, each byte at most six once escaped, twice over
// (this month and last), and the rest.
constexpr std::size_t json_capacity = 8192;

struct json_text {
  char bytes[json_capacity];
  std::size_t length;
};

void put(json_text& out, const char* text, std::size_t length) {
  // One byte is kept for the closing NUL, so `length` stays at 4095 or less and the subtraction
  // cannot wrap; text beyond that is cut.
  if (length > sizeof out.bytes - 1 - out.length) {
    length = sizeof out.bytes - 1 - out.length;
  }
  std::memcpy(out.bytes + out.length, text, length);
  out.length += length;
  out.bytes[out.length] = '\0';
}

void put(json_text& out, const char* text) {
  put(out, text, std::strlen(text));
}

void put_number(json_text& out, long long number) {
  char text[24];
  const int length = std::snprintf(text, sizeof text, "%lld", number);
  put(out, text, static_cast<std::size_t>(length));
}

// A name's CP437 bytes as a JSON string: the glyphs CP437 gives the control
// bytes are not what a web page wants, so those are escaped instead.
void put_name(json_text& out, const char* name) {
  put(out, "\"");
  for (const char* c = name; *c != '\0'; ++c) {
    // Unsigned, since a signed char of 0x80 or more would be negative and pass for a control byte
    // below.
    const auto byte = static_cast<unsigned char>(*c);
    char encoded[8];
    std::size_t length;
    if (byte == '"' || byte == '\\') {
      encoded[0] = '\\';
      encoded[1] = static_cast<char>(byte);
      length = 2;
    } else if (byte < 0x20 || byte == 0x7F) {
      length = static_cast<std::size_t>(std::snprintf(encoded, sizeof encoded, "\\u%04x", byte));
    } else {
      length = cp437_to_utf8(byte, encoded);
    }
    put(out, encoded, length);
  }
  put(out, "\"");
}

}  // namespace

// The record a first night makes, and keeps until someone scores.
bool no_alltime_holder(const alltime_record& alltime) {
  char name[alltime_name_bytes];
  alltime_name(alltime, name);
  // A single space counts as blank, just as an empty name does.
  return alltime.score == 0 && (name[0] == '\0' || (name[0] == ' ' && name[1] == '\0'));
}

// The sorted table's slots, best first, as the bulletin lists them.
void put_top_ten(json_text& out, const top_ten& table) {
  put(out, "[");
  for (int slot = table.n, rank = 1; slot >= 1; --slot, ++rank) {
    put(out, rank == 1 ? "{\"rank\":" : ",{\"rank\":");
    put_number(out, rank);
    put(out, ",\"name\":");
    put_name(out, table.slot[slot].name);
    put(out, ",\"score\":");
    put_number(out, table.slot[slot].score);
    put(out, "}");
  }
  put(out, "]");
}

void print_standings_json(const run_date& date, const month_summary& month,
                          const alltime_record& alltime, const last_month_standings* last_month) {
  static json_text out;
  out.length = 0;
  put(out, "{\"month\":");
  put_number(out, date.month);
  put(out, ",\"month_name\":");
  put_name(out, month_names[date.month]);
  put(out, ",\"alltime\":{\"name\":");
  char holder[alltime_name_bytes];
  alltime_name(alltime, holder);
  put_name(out, no_alltime_holder(alltime) ? "" : holder);
  put(out, ",\"score\":");
  put_number(out, no_alltime_holder(alltime) ? 0 : alltime.score);
  put(out, "},\"top_ten\":");
  put_top_ten(out, month.table);
  put(out, ",\"records_moved\":");
  put_number(out, month.outcome == purge_outcome::purged
                      ? static_cast<long long>(month.records_moved)
                      : 0);
  put(out, ",\"last_month\":");
  if (last_month == nullptr || !last_month->any) {
    put(out, "null");
  } else {
    put(out, "{\"month\":");
    put_number(out, last_month->month);
    put(out, ",\"month_name\":");
    put_name(out, month_names[last_month->month]);
    put(out, ",\"top_ten\":");
    put_top_ten(out, last_month->table);
    put(out, "}");
  }
  put(out, "}\n");
  output_text(out.bytes);
}

}  // namespace zp
