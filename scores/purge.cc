#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "files/durable_replace.h"
#include "files/ownership.h"
#include "files/player_lease.h"
#include "scores/player_file.h"
#include "scores/record_scan.h"
#include "scores/record_split.h"
#include "scores/records.h"

namespace zp {
namespace {

constexpr const char* kept_temporary = "player.bak";
constexpr const char* dropped_temporary = "player.old.tmp";
// Each as large as a read block, so that the purge writes whole blocks.
constexpr std::size_t split_block_bytes = record_size * 3276;
unsigned char kept_block[split_block_bytes];
unsigned char dropped_block[split_block_bytes];

// A purge that had to give way to the game starts again from the top.
enum class pass_end { done, start_over, failed };

enum class purge_start { purging, declined, failed };

struct purge_pass {
  player_reader reader;
  const char* archive;  // player.old, beside player.dat
  durable_replace kept;
  durable_replace dropped;
  bool purging;   // the temporaries are being written
  bool declined;  // player.dat stays as it is on this run
  bool leased;    // else player.dat is checked for changes before each rename
  off_t dropped_bytes;
};

// The archive is replaced by a rename, never written through; still, a link
// or a special file there is not ours to replace. `found` tells whether there
// is one, whose `status` the new one then takes.
bool check_archive(const char* archive, struct stat& status, bool& found, file_error& error) {
  found = false;
  if (lstat(archive, &status) != 0) {
    return errno == ENOENT || fail(error, "writing", archive, errno);
  }
  found = true;
  if (S_ISLNK(status.st_mode)) {
    return fail_because(error, "writing", archive, "is a symbolic link");
  }
  if (!S_ISREG(status.st_mode)) {
    return fail_because(error, "writing", archive, "is not a regular file");
  }
  return true;
}

bool same_moment(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool same_contents(const struct stat& now, const struct stat& then) {
  return now.st_size == then.st_size && same_moment(now.st_mtim, then.st_mtim) &&
         same_moment(now.st_ctim, then.st_ctim);
}

// The name still leads to the file we read: a lease sees opens, not a file
// renamed over ours. Without a lease the file itself may have been written.
bool still_ours(const purge_pass& pass) {
  const struct stat& then = pass.reader.status;
  struct stat now;
  if (stat(pass.reader.name, &now) != 0 || now.st_dev != then.st_dev || now.st_ino != then.st_ino) {
    return false;
  }
  return pass.leased ? !player_lease_broken(pass.reader.fd) : same_contents(now, then);
}

// After a failure already reported, or before starting over.
void close_quietly(player_reader& reader) {
  file_error ignored;
  (void)close_player_file(reader, ignored);
}

void give_up_purging(purge_pass& pass) {
  if (pass.purging) {
    abandon_replace(pass.kept);
    abandon_replace(pass.dropped);
    pass.purging = false;
  }
  if (pass.leased) {
    release_player_lease(pass.reader.fd);
    pass.leased = false;
  }
}

// A replacement the run could not give its file's owner and group would
// lock the game out of it, so such a file stays as it is.
bool both_could_keep_their_owner(const purge_pass& pass, month_summary& month) {
  if (!can_keep_owner(pass.reader.status)) {
    return fail_not_ours(month.not_ours, "purge", pass.reader.name, pass.reader.status.st_uid);
  }
  struct stat archive;
  if (lstat(pass.archive, &archive) == 0 && S_ISREG(archive.st_mode) && !can_keep_owner(archive)) {
    return fail_not_ours(month.not_ours, "purge", pass.archive, archive.st_uid);
  }
  return true;
}

// Called at the first byte the purge drops, at `offset`: from here on the
// pass writes what it keeps and what it drops. Everything before `offset` is
// kept, so it is copied as the file holds it now, and the rest is read again
// once no one else can write it. If the game wrote the file while we waited
// for it, the month's records are gathered again from the start.
purge_start start_purging(purge_pass& pass, month_summary& month, off_t offset,
                          lease_waiting& waiting, file_error& error) {
  if (lease_waiting_over(waiting) || !both_could_keep_their_owner(pass, month)) {
    pass.declined = true;
    return purge_start::declined;
  }
  switch (take_player_lease(pass.reader.fd, waiting)) {
    case lease_result::held:
      pass.leased = true;
      break;
    case lease_result::unavailable:
      pass.leased = false;
      break;
    case lease_result::in_use:
      pass.declined = true;
      return purge_start::declined;
  }
  struct stat now;
  if (fstat(pass.reader.fd, &now) != 0) {
    fail(error, "reading", pass.reader.name, errno);
    give_up_purging(pass);
    return purge_start::failed;
  }
  if (!same_contents(now, pass.reader.status)) {
    pass.reader.status = now;
    start_top_ten(month.table);
    start_month_best(month.best);
    offset = 0;
  }
  struct stat archive;
  bool archive_found = false;
  if (!check_archive(pass.archive, archive, archive_found, error) ||
      !begin_replace(pass.kept, kept_temporary, pass.reader.name, &pass.reader.status, kept_block,
                     sizeof kept_block, error)) {
    give_up_purging(pass);
    return purge_start::failed;
  }
  // A first archive is made like the player file, so that its owner can put it back.
  if (!begin_replace(pass.dropped, dropped_temporary, pass.archive,
                     archive_found ? &archive : &pass.reader.status, dropped_block,
                     sizeof dropped_block, error)) {
    abandon_replace(pass.kept);
    give_up_purging(pass);
    return purge_start::failed;
  }
  pass.purging = true;
  if (!replace_copy_from(pass.kept, pass.reader.fd, pass.reader.name, 0, offset, error)) {
    give_up_purging(pass);
    return purge_start::failed;
  }
  if (!reread_player_file_from(pass.reader, offset)) {
    fail(error, "reading", pass.reader.name, pass.reader.read_error);
    give_up_purging(pass);
    return purge_start::failed;
  }
  return purge_start::purging;
}

// Once purging, every record is copied to the kept or the dropped
// temporary's buffer, each of them a read block long, so that each write is
// a whole block.
bool split_block(purge_pass& pass, month_summary& month, unsigned wanted_month,
                 const player_record* records, std::size_t count, file_error& error) {
  while (count > 0) {
    const std::size_t room =
        std::min(replace_room_bytes(pass.kept), replace_room_bytes(pass.dropped)) / record_size;
    const std::size_t n = std::min(count, room);
    unsigned char* const kept_start = replace_room(pass.kept);
    unsigned char* const dropped_start = replace_room(pass.dropped);
    unsigned char* kept_end = kept_start;
    unsigned char* dropped_end = dropped_start;
    split_records(records, n, wanted_month, kept_end, dropped_end, month.table, month.best);
    const auto dropped_bytes = static_cast<std::size_t>(dropped_end - dropped_start);
    pass.dropped_bytes += static_cast<off_t>(dropped_bytes);
    if (!replace_took(pass.kept, static_cast<std::size_t>(kept_end - kept_start), record_size,
                      error) ||
        !replace_took(pass.dropped, dropped_bytes, record_size, error)) {
      return false;
    }
    records += n;
    count -= n;
  }
  return true;
}

// One block's records. `reread` is set when the purge has just started and
// the block must be read again from the record that started it.
bool pass_over_block(purge_pass& pass, month_summary& month, unsigned wanted_month,
                     const player_record* records, std::size_t count, bool& reread,
                     lease_waiting& waiting, file_error& error) {
  if (pass.purging) {
    return split_block(pass, month, wanted_month, records, count, error);
  }
  int floor = top_ten_floor(month.table);
  for (std::size_t i = next_notable(records, 0, count, wanted_month, floor); i < count;
       i = next_notable(records, i + 1, count, wanted_month, floor)) {
    const player_record& record = records[i];
    if (record_month(record) == wanted_month) {
      // Only a record that may enter the top ten may be the month's best.
      offer_to_top_ten(month.table, record);
      offer_to_month_best(month.best, record);
      floor = top_ten_floor(month.table);
      continue;
    }
    if (pass.declined) {
      continue;
    }
    const off_t offset = player_record_offset(pass.reader, &record);
    switch (start_purging(pass, month, offset, waiting, error)) {
      case purge_start::purging:
        reread = true;
        return true;
      case purge_start::declined:
        continue;
      case purge_start::failed:
        return false;
    }
  }
  return true;
}

// The archive takes its name first, so that at every moment each record is
// in player.dat or in player.old; after a crash between the two renames it
// is in both, and the next run purges again. Until player.dat is replaced
// the previous archive can be put back, so that a purge that gives way or
// fails leaves player.old as it found it.
pass_end install_both(purge_pass& pass, file_error& error) {
  if (!seal_replace(pass.kept, error) || !seal_replace(pass.dropped, error)) {
    return pass_end::failed;
  }
  if (!still_ours(pass)) {
    return pass_end::start_over;
  }
  if (!install_replace_undoably(pass.dropped, error)) {
    return pass_end::failed;
  }
  if (!still_ours(pass)) {
    undo_install(pass.dropped);
    return pass_end::start_over;
  }
  if (install_replace(pass.kept, error)) {
    return pass_end::done;
  }
  if (!pass.kept.installed) {
    undo_install(pass.dropped);
  }
  return pass_end::failed;
}

pass_end finish_purging(purge_pass& pass, file_error& error) {
  const pass_end end = install_both(pass, error);
  // Whatever temporary is still there goes, and the game may open the file.
  give_up_purging(pass);
  return end;
}

pass_end pass_once(const run_date& date, month_summary& month, lease_waiting& waiting,
                   file_error& error) {
  start_top_ten(month.table);
  start_month_best(month.best);
  month.outcome = purge_outcome::unchanged;
  month.not_ours.not_ours = false;
  purge_pass pass = {};
  pass.archive = archive_name_for(month.player_file);
  if (!open_player_file(month.player_file, pass.reader, error)) {
    return pass_end::failed;
  }
  bool reading = true;
  while (reading) {
    const player_record* records;
    std::size_t count;
    bool reread = false;
    while (!reread && read_player_records(pass.reader, records, count)) {
      if (!pass_over_block(pass, month, static_cast<unsigned>(date.month), records, count, reread,
                           waiting, error)) {
        give_up_purging(pass);
        close_quietly(pass.reader);
        return pass_end::failed;
      }
      if (pass.leased && player_lease_broken(pass.reader.fd)) {
        give_up_purging(pass);
        close_quietly(pass.reader);
        return pass_end::start_over;
      }
    }
    if (reread) {
      continue;
    }
    reading = false;
    // A part record at the end is dropped too, and kept in the archive.
    const std::size_t part = player_part_record_bytes(pass.reader);
    if (part > 0 && !pass.purging && !pass.declined) {
      const off_t offset = pass.reader.block_start + static_cast<off_t>(pass.reader.position);
      const purge_start start = start_purging(pass, month, offset, waiting, error);
      if (start == purge_start::failed) {
        close_quietly(pass.reader);
        return pass_end::failed;
      }
      // Read again now that no one else may write: it may be whole by now.
      reading = start == purge_start::purging;
    } else if (part > 0 && pass.purging) {
      if (!replace_write(pass.dropped, pass.reader.block + pass.reader.position, part, error)) {
        give_up_purging(pass);
        close_quietly(pass.reader);
        return pass_end::failed;
      }
      pass.dropped_bytes += static_cast<off_t>(part);
    }
  }
  pass_end end = pass_end::done;
  bool purged = false;
  // Read again once no one else could write it, the file may have had
  // nothing left to drop: then it stays as it is.
  if (pass.reader.read_error != 0 || pass.dropped_bytes == 0) {
    give_up_purging(pass);
  } else if (pass.purging) {
    end = finish_purging(pass, error);
    purged = end == pass_end::done;
    if (pass.kept.installed) {
      month.records_moved = static_cast<unsigned long long>(pass.dropped_bytes) / record_size;
      month.data_file_replaced = true;
    }
  }
  // The lease lives on this descriptor, so it closes only after the renames.
  file_error read_error;
  if (!close_player_file(pass.reader, read_error) && end == pass_end::done) {
    error = read_error;
    return pass_end::failed;
  }
  month.outcome = purged                    ? purge_outcome::purged
                  : month.not_ours.not_ours ? purge_outcome::not_ours
                  : pass.declined           ? purge_outcome::in_use
                                            : purge_outcome::unchanged;
  return end;
}

}  // namespace

bool purge_other_months(const run_date& date, month_summary& month, file_error& error) {
  std::memset(&month, 0, sizeof month);
  if (!find_game_file(player_file_name, month.player_file, error)) {
    return false;
  }
  const char* player_file = month.player_file[0] != '\0' ? month.player_file : player_file_name;
  if (!clear_leftover(kept_temporary, player_file, error) ||
      !clear_leftover(dropped_temporary, archive_name_for(player_file), error)) {
    return false;
  }
  if (month.player_file[0] == '\0') {
    start_top_ten(month.table);
    start_month_best(month.best);
    month.outcome = purge_outcome::unchanged;
    return true;
  }
  lease_waiting waiting = {};
  for (;;) {
    switch (pass_once(date, month, waiting, error)) {
      case pass_end::done:
        sort_top_ten(month.table, month.table.n);
        return true;
      case pass_end::failed:
        return false;
      case pass_end::start_over:
        break;
    }
  }
}

}  // namespace zp
