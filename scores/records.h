// The score data: the game's player records, the all-time high score and the
// month's top ten, with the operations on them.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>

#include "files/file_error.h"
#include "files/game_directory.h"
#include "scores/after_a_stop.h"

namespace zp {

/// The system date, read once per run; only the month decides anything.
struct run_date {
  int day;
  int month;  // 1 to 12
  int year;
  int weekday;  // 0 is Sunday
};

/// The months' names by number, 1 to 12.
extern const char* const month_names[13];

constexpr std::size_t record_size = 40;
constexpr std::size_t record_name_bytes = 34;
constexpr std::size_t record_month_offset = 34;
constexpr std::size_t record_score_offset = 38;

/// One record of player.dat, kept as its 40 bytes so that the purge copies
/// the bytes this program never interprets unchanged.
struct player_record {
  unsigned char bytes[record_size];
};

// Inline: every pass over player.dat asks these of each of its records.
inline std::uint16_t record_month(const player_record& record) {
  const unsigned char* bytes = record.bytes + record_month_offset;
  return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

inline std::int16_t record_score(const player_record& record) {
  const unsigned char* bytes = record.bytes + record_score_offset;
  return static_cast<std::int16_t>(bytes[0] | (bytes[1] << 8));
}

/// The record's name as text of at most 33 characters: a name with no NUL in
/// its 34 bytes is cut there rather than read past.
void record_name(const player_record& record, char (&name)[record_name_bytes]);

constexpr std::size_t alltime_size = 32;
constexpr std::size_t alltime_name_bytes = 30;

/// The all-time high score, the whole of zp_bull.dat. `name` keeps its 30
/// bytes as stored, including whatever follows its NUL.
struct alltime_record {
  char name[alltime_name_bytes];
  std::int16_t score;
};

/// The holder's name as text of at most 29 characters.
void alltime_name(const alltime_record& record, char (&name)[alltime_name_bytes]);

constexpr int top_ten_slots = 10;
constexpr std::size_t slot_name_bytes = 35;

struct top_ten_slot {
  char name[slot_name_bytes];
  std::int16_t score;
};

/// Slots 1 to `n` are filled; slot 0 is unused so that numbers match the
/// heap sort's 1-based arithmetic.
struct top_ten {
  top_ten_slot slot[top_ten_slots + 1];
  int n;
  int lowest_slot;
};

/// Clears the table and keeps the ten best of the records offered to it.
void start_top_ten(top_ten& table);
void offer_to_top_ten(top_ten& table, const player_record& record);

/// The score a record must beat to enter the table; below every score while
/// the table has room.
inline int top_ten_floor(const top_ten& table) {
  return table.n < top_ten_slots ? -65536 : table.slot[table.lowest_slot].score;
}

/// Heap sort of slots 1 to `n`, ascending by score; the order it leaves
/// among equal scores is part of the bulletin.
void sort_top_ten(top_ten& table, int n);

/// What the month's records would do to any all-time record, found before
/// that record is read: each record that beat every earlier one, in turn,
/// copies its name over the holder's and leaves the tail after the NUL. So
/// for each byte of the name it keeps the byte the last such copy writes
/// there and that copy's score, which must beat the stored score to count.
struct month_best {
  bool any;
  std::int16_t score;
  char name_byte[alltime_name_bytes];
  std::int16_t byte_score[alltime_name_bytes];
  bool byte_written[alltime_name_bytes];
};

void start_month_best(month_best& best);
void offer_to_month_best(month_best& best, const player_record& record);

/// Raises `record` as offering it each of the month's records in file order
/// would: the first to reach a higher score keeps it.
void raise_alltime(alltime_record& record, const month_best& best);

/// zp_bull.dat as it was loaded, so that a save can leave it alone when its
/// bytes would not change.
struct alltime_file {
  char name[file_name_bytes];  // the name found, empty when there was none
  unsigned char bytes[alltime_size];
  bool exactly_these_bytes;  // the file was these 32 bytes and no more
  struct stat status;
};

/// Loads zp_bull.dat, or the default record (" ", 0) when it does not exist.
bool load_alltime(game_directory& directory, alltime_file& file, alltime_record& record,
                  file_error& error);

/// True unless zp_bull.dat holds exactly the record's 32 bytes.
bool alltime_would_change(const alltime_file& file, const alltime_record& record);

/// Replaces zp_bull.dat with the record's 32 bytes, durably, unless it holds
/// them already. A leftover zp_bull.tmp is removed either way. A dry run
/// makes the same checks and writes nothing.
bool save_alltime(game_directory& directory, const alltime_file& file, const alltime_record& record,
                  bool dry_run, file_error& error);

enum class purge_outcome {
  unchanged,    // nothing to drop: player.dat was only read
  purged,       // player.dat replaced (in a dry run: would be);
                // what it dropped is in player.old
  in_use,       // something to drop, but the game kept the file open
  not_ours,     // something to drop, but the run cannot keep a file's owner
  wrong_clock,  // something to drop, but the archive holds this month's players
};

/// What one pass over player.dat finds.
struct month_summary {
  unsigned long long records_moved;    // whole records it moved to player.old
  unsigned long long archive_records;  // whole records player.old held before the purge
  unsigned long long records_added;    // those it adds, or puts in place of a record of their name
  unsigned long long records_read;     // whole records player.dat held when opened
  file_error not_ours;                 // which file kept the purge from its owner
  file_error wrong_clock;              // the archive's records of this month, told
  file_error previous_error;           // why the archive it replaced could not be removed
  purge_outcome outcome;
  top_ten table;  // the month's ten best, sorted
  month_best best;
  bool data_file_replaced;            // the purged file took player.dat's name
  bool archive_there;                 // player.old was there before the purge
  bool added_to_archive;              // the purge adds to player.old, not replaces it
  bool previous_kept;                 // the archive it replaced could not be removed
  char player_file[file_name_bytes];  // the name player.dat was found under
  char archive[file_name_bytes];      // the name of its archive, player.old
};

/// The one pass over player.dat: drops every record not of `date`'s month
/// (keeping the dropped whole records in player.old) and gathers the month's top ten
/// and best from the records it keeps. player.dat stays whole, and untouched
/// when nothing is dropped, whatever fails. A dry run foresees the purge and
/// writes nothing; after a stopped purge it would undo (`found`), it reads
/// the archive as the undo would leave it.
bool purge_other_months(game_directory& directory, const run_date& date, stop_state found,
                        bool dry_run, month_summary& month, file_error& error);

}  // namespace zp
