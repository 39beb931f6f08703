/*
 * Decodes the all-time record from its file, raises it by the month's best score and replaces the
 * file only when its bytes would differ. start_month_best has to run before the first
 * offer_to_month_best; the purge does both anew for each pass. raise_alltime then works on what
 * load_alltime decoded, and save_alltime needs the same alltime_file, whose name, status and bytes
 * settle the target, the owner check and whether to write.
 */
#include <sys/stat.h>

#include <cstdint>
#include <cstring>

#include "files/durable_replace.h"
#include "files/game_files.h"
#include "files/ownership.h"
#include "scores/records.h"

namespace zp {
namespace {

constexpr std::size_t alltime_score_offset = 30;

// The file may be short; the bytes it does not supply stay zero.
bool read_alltime_bytes(alltime_file& file, file_error& error) {
  std::size_t got = 0;
  if (!read_game_file_start(file.name, file.bytes, alltime_size, got, file.status, error)) {
    return false;
  }
  // Both tests are needed: a longer file also fills the buffer, and must still count as different
  // so that a save brings it to the right size.
  file.exactly_these_bytes =
      got == alltime_size && file.status.st_size == static_cast<off_t>(alltime_size);
  return true;
}

void encode_alltime(const alltime_record& record, unsigned char (&bytes)[alltime_size]) {
  std::memcpy(bytes, record.name, alltime_name_bytes);
  // Going through the unsigned type keeps the bit pattern of a negative score: -1 is stored as FF
  // FF and loads as -1 again.
  const auto score = static_cast<std::uint16_t>(record.score);
  bytes[alltime_score_offset] = static_cast<unsigned char>(score & 0xFF);
  bytes[alltime_score_offset + 1] = static_cast<unsigned char>(score >> 8);
}

}  // namespace

bool load_alltime(game_directory& directory, alltime_file& file, alltime_record& record,
                  file_error& error) {
  std::memset(&file, 0, sizeof file);
  if (!find_game_file(directory, alltime_file_name, file.name, error)) {
    return false;
  }
  std::memset(&record, 0, sizeof record);
  // With no file the record is a one-space name with score 0, and exactly_these_bytes stays false,
  // so a save creates the file even if nobody beat it.
  if (file.name[0] == '\0') {
    record.name[0] = ' ';
    return true;
  }
  if (!read_alltime_bytes(file, error)) {
    return false;
  }
  std::memcpy(record.name, file.bytes, alltime_name_bytes);
  // Low byte first: 2C 01 gives 0x012C, or 300.
  record.score = static_cast<std::int16_t>(file.bytes[alltime_score_offset] |
                                           (file.bytes[alltime_score_offset + 1] << 8));
  return true;
}

void start_month_best(month_best& best) {
  std::memset(&best, 0, sizeof best);
}

void offer_to_month_best(month_best& best, const player_record& record) {
  const std::int16_t score = record_score(record);
  // A tie keeps the earlier record; the first one offered is taken whatever its score.
  if (best.any && score <= best.score) {
    return;
  }
  // Like a string copy into the 30 bytes: a name longer than 29 characters
  // is cut so that the NUL still fits.
  char name[record_name_bytes];
  record_name(record, name);
  std::size_t length = std::strlen(name);
  if (length > alltime_name_bytes - 1) {
    length = alltime_name_bytes - 1;
  }
  // Bytes past the NUL keep an earlier, longer name and its score. After ALEXANDER with 100 and BO
  // with 200, bytes 0 to 2 carry 200 and bytes 3 to 9 still carry 100.
  for (std::size_t i = 0; i <= length; ++i) {
    best.name_byte[i] = i < length ? name[i] : '\0';
    best.byte_score[i] = score;
    best.byte_written[i] = true;
  }
  best.any = true;
  best.score = score;
}

void raise_alltime(alltime_record& record, const month_best& best) {
  if (!best.any || best.score <= record.score) {
    return;
  }
  // Only the copies made by records above the stored score happened.
  for (std::size_t i = 0; i < alltime_name_bytes; ++i) {
    // In that example a stored score of 150 takes only bytes 0 to 2, while a stored 50 takes bytes
    // 3 to 9 as well. record.score must stay unchanged until the loop ends.
    if (best.byte_written[i] && best.byte_score[i] > record.score) {
      record.name[i] = best.name_byte[i];
    }
  }
  record.score = best.score;
}

bool alltime_would_change(const alltime_file& file, const alltime_record& record) {
  unsigned char bytes[alltime_size];
  encode_alltime(record, bytes);
  return !file.exactly_these_bytes || std::memcmp(bytes, file.bytes, alltime_size) != 0;
}

bool save_alltime(game_directory& directory, const alltime_file& file, const alltime_record& record,
                  bool dry_run, file_error& error) {
  const char* target = file.name[0] != '\0' ? file.name : alltime_file_name;
  // Comes before the early return, so a leftover is dealt with even on a night that changes
  // nothing.
  if (!clear_leftover(directory, alltime_temporary, target, dry_run, error)) {
    return false;
  }
  if (!alltime_would_change(file, record)) {
    return true;
  }
  // Asked only once a change is due, so another owner's file that is already right is no failure;
  // asked before the dry run returns, so that run reports it too.
  if (file.name[0] != '\0' && !can_keep_owner(file.status)) {
    return fail_not_ours(error, "update", file.name, file.status.st_uid);
  }
  if (dry_run) {
    return could_begin_replace(alltime_temporary, error);
  }
  unsigned char bytes[alltime_size];
  encode_alltime(record, bytes);
  unsigned char buffer[alltime_size];
  durable_replace replace;
  if (!begin_replace(replace, directory, alltime_temporary, target,
                     file.name[0] != '\0' ? &file.status : nullptr, buffer, sizeof buffer, error)) {
    return false;
  }
  if (!replace_write(replace, bytes, sizeof bytes, error)) {
    abandon_replace(replace);
    return false;
  }
  return commit_replace(replace, error);
}

}  // namespace zp
