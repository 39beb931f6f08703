// Arbitrary player.dat and zp_bull.dat, then the purge, the all-time scan and
// save, and the top ten, as one run does them, in a scratch directory. Each
// result is checked against what is computed here from the input alone.
//
// Input: byte 0 picks the month (1 to 12); byte 1 holds the flags below;
// byte 2 modulo 41 is the length of zp_bull.dat, whose bytes follow; the
// rest is player.dat.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "files/file_error.h"
#include "fuzz/harness.h"
#include "scores/records.h"

namespace {

using zp_fuzz::check;

constexpr unsigned has_player_file = 1;
constexpr unsigned player_file_upper_case = 2;
constexpr unsigned has_alltime_file = 4;
constexpr unsigned alltime_file_upper_case = 8;
constexpr unsigned stale_temporaries = 16;

int le16(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint8_t>(bytes[at]) | static_cast<std::uint8_t>(bytes[at + 1]) << 8;
}

struct expected_entry {
  std::string name;
  int score;
};

std::string record_name_text(const std::string& record) {
  const std::string field = record.substr(0, 33);
  return field.substr(0, field.find('\0'));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zp_fuzz::make_scratch("player_files_fuzz");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) {
    return 0;
  }
  const int month = 1 + data[0] % 12;
  const unsigned flags = data[1];
  const std::size_t alltime_length = std::min<std::size_t>(data[2] % 41, size - 3);
  const std::string alltime_input(reinterpret_cast<const char*>(data + 3), alltime_length);
  const std::string player_input(reinterpret_cast<const char*>(data + 3 + alltime_length),
                                 size - 3 - alltime_length);
  const char* player_name = flags & player_file_upper_case ? "PLAYER.DAT" : "player.dat";
  const char* alltime_name = flags & alltime_file_upper_case ? "ZP_BULL.DAT" : "zp_bull.dat";

  zp_fuzz::enter_scratch();
  std::set<std::string> expected_names;
  if (flags & has_player_file) {
    zp_fuzz::write_whole_file(player_name, player_input);
    expected_names.insert(player_name);
  }
  if (flags & has_alltime_file) {
    zp_fuzz::write_whole_file(alltime_name, alltime_input);
  }
  // Leftovers of an earlier run are removed on every run.
  if (flags & stale_temporaries) {
    zp_fuzz::write_whole_file("player.bak", "left from an earlier run");
    zp_fuzz::write_whole_file("player.old.tmp", "left from an earlier run");
    zp_fuzz::write_whole_file("zp_bull.tmp", "left from an earlier run");
  }
  expected_names.insert(flags & has_alltime_file ? alltime_name : "zp_bull.dat");

  // The purge keeps exactly the whole records of the month, in order, and
  // puts the other whole records in the archive; a part record at the end is
  // cut off and kept nowhere. A missing player file has none.
  std::string purged;
  std::string dropped;
  const std::size_t player_bytes = flags & has_player_file ? player_input.size() : 0;
  std::size_t at = 0;
  for (; at + zp::record_size <= player_bytes; at += zp::record_size) {
    const std::string record = player_input.substr(at, zp::record_size);
    (le16(record, zp::record_month_offset) == month ? purged : dropped) += record;
  }
  const bool part_record = at < player_bytes;
  const char* archive_name = flags & player_file_upper_case ? "PLAYER.OLD" : "player.old";
  if (!dropped.empty()) {
    expected_names.insert(archive_name);
  }

  // Listed once, as a run lists the game's directory under its lock.
  static zp::game_directory directory;
  zp::close_game_directory(directory);
  zp::list_game_directory(directory);
  zp::file_error error;
  const zp::run_date date{15, month, 2024, 3};
  static zp::month_summary summary;
  check(zp::purge_other_months(directory, date, zp::stop_state::settled, false, summary, error),
        "purge failed");
  check((summary.outcome == zp::purge_outcome::purged) == (!dropped.empty() || part_record),
        "purge outcome");
  std::string bytes;
  if (flags & has_player_file) {
    check(zp_fuzz::read_whole_file(player_name, bytes), "player file gone after the purge");
    check(bytes == purged, "purged player file is not the month's whole records");
  }
  if (!dropped.empty()) {
    check(zp_fuzz::read_whole_file(archive_name, bytes), "no archive after the purge");
    check(bytes == dropped, "the archive is not what the purge dropped");
  }

  // The all-time record: the file's first 32 bytes, zero-filled, or the
  // default; then raised by each purged record with a strictly higher score.
  std::string holder(zp::alltime_name_bytes, '\0');
  int best = 0;
  if (flags & has_alltime_file) {
    std::string file = alltime_input.substr(0, zp::alltime_size);
    file.resize(zp::alltime_size, '\0');
    holder = file.substr(0, zp::alltime_name_bytes);
    best = static_cast<std::int16_t>(le16(file, zp::alltime_name_bytes));
  } else {
    holder[0] = ' ';
  }
  std::vector<expected_entry> entries;
  for (std::size_t at = 0; at < purged.size(); at += zp::record_size) {
    const std::string record = purged.substr(at, zp::record_size);
    const expected_entry entry{record_name_text(record),
                               static_cast<std::int16_t>(le16(record, zp::record_score_offset))};
    entries.push_back(entry);
    if (entry.score > best) {
      const std::string cut = entry.name.substr(0, zp::alltime_name_bytes - 1);
      holder.replace(0, cut.size() + 1, cut + '\0');
      best = entry.score;
    }
  }

  zp::alltime_record alltime;
  static zp::alltime_file stored;
  check(zp::load_alltime(directory, stored, alltime, error), "load failed");
  zp::raise_alltime(alltime, summary.best);
  check(std::string(alltime.name, zp::alltime_name_bytes) == holder, "all-time name");
  check(alltime.score == best, "all-time score");
  check(zp::save_alltime(directory, stored, alltime, false, error), "save failed");
  std::string saved_expected = holder;
  saved_expected.push_back(static_cast<char>(best & 0xFF));
  saved_expected.push_back(static_cast<char>((best >> 8) & 0xFF));
  check(zp_fuzz::read_whole_file(flags & has_alltime_file ? alltime_name : "zp_bull.dat", bytes),
        "zp_bull.dat missing after the save");
  check(bytes == saved_expected, "saved zp_bull.dat");

  // The top ten: ascending, the largest scores, each slot a distinct record.
  const zp::top_ten& table = summary.table;
  const int n = static_cast<int>(std::min<std::size_t>(entries.size(), zp::top_ten_slots));
  check(table.n == n, "top ten count");
  std::vector<int> scores;
  for (const expected_entry& entry : entries) {
    scores.push_back(entry.score);
  }
  std::sort(scores.rbegin(), scores.rend());
  std::vector<int> kept;
  for (int slot = 1; slot <= n; ++slot) {
    check(slot == 1 || table.slot[slot - 1].score <= table.slot[slot].score,
          "top ten is not ascending");
    kept.push_back(table.slot[slot].score);
    const auto match = std::find_if(entries.begin(), entries.end(), [&](const expected_entry& e) {
      return e.score == table.slot[slot].score && e.name == table.slot[slot].name;
    });
    check(match != entries.end(), "top ten slot matches no remaining record");
    entries.erase(match);
  }
  std::sort(kept.rbegin(), kept.rend());
  check(std::equal(kept.begin(), kept.end(), scores.begin()), "top ten misses a higher score");

  check(zp_fuzz::scratch_entries() == expected_names, "unexpected files left in the directory");
  zp_fuzz::leave_scratch();
  return 0;
}
