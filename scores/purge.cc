#include <sys/stat.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>

#include "files/directory_listing.h"
#include "files/look_only.h"
#include "files/ownership.h"
#include "files/purge_commit.h"
#include "files/test_seams.h"
#include "scores/after_a_stop.h"
#include "scores/player_file.h"
#include "scores/record_scan.h"
#include "scores/record_split.h"
#include "scores/records.h"

namespace zp {
namespace {

// Each as large as a read block, so that the purge writes whole blocks.
constexpr std::size_t split_block_bytes = record_size * 3276;
unsigned char kept_block[split_block_bytes];
unsigned char dropped_block[split_block_bytes];

// One pass over player.dat is in one of these states, changed only by enter():
//
//   scanning --(a record to drop; the file is ours)----------------> purging
//   scanning --(a record to drop; the game keeps the file open)----> declined
//   scanning --(a record to drop; a run that only looks)-----------> foreseeing
//
// Scanning, declined and foreseeing only read; foreseeing counts what a
// purge would drop. Purging also writes what it keeps and what it drops; at
// the end of the file it commits both, and the night is done, or the commit
// gave way to the game, or it failed. A pass that gives
// way (a commit that found the file opened, a lease broken while reading)
// ends there, and the next pass starts scanning from the top.
enum class pass_state { scanning, purging, declined, foreseeing };

enum class pass_end { done, start_over, failed };

struct purge_pass {
  pass_state state;
  player_reader reader;
  purge_files files;
  unsigned month;
  month_summary* summary;
  lease_waiting* waiting;
  off_t dropped_bytes;  // whole records only
  bool part_cut;        // a part record at the end, which no file keeps
};

void enter(purge_pass& pass, pass_state next) {
  assert(pass.state == pass_state::scanning &&
         (next == pass_state::purging || next == pass_state::declined ||
          next == pass_state::foreseeing));
  pass.state = next;
}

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

void start_summary(month_summary& summary) {
  start_top_ten(summary.table);
  start_month_best(summary.best);
}

// Whatever the pass wrote goes, and the game may open the file again.
void give_up_purging(purge_pass& pass) {
  if (pass.state == pass_state::purging) {
    abandon_purge_files(pass.files);
  }
  release_player_lease(pass.files.read_lease);
}

// A replacement the run could not give its file's owner and group would
// lock the game out of it, so such a file stays as it is.
bool both_could_keep_their_owner(purge_pass& pass) {
  if (!can_keep_owner(pass.reader.status)) {
    return fail_not_ours(pass.summary->not_ours, "purge", pass.reader.name,
                         pass.reader.status.st_uid);
  }
  const char* archive = archive_name_for(pass.reader.name);
  struct stat status;
  if (lstat(archive, &status) == 0 && S_ISREG(status.st_mode) && !can_keep_owner(status)) {
    return fail_not_ours(pass.summary->not_ours, "purge", archive, status.st_uid);
  }
  return true;
}

// Decides, at the first byte to drop, whether this night purges: the game
// must let go of the file first, or, where leases are unavailable, the file
// is checked for changes when it is replaced. Passes that start over count
// against the same time, so that a game that writes all the time, seen
// without a lease, does not keep the run going for ever.
bool may_purge(purge_pass& pass) {
  // Whether the game would hold the file then cannot be known now.
  if (looking_only()) {
    return both_could_keep_their_owner(pass);
  }
  start_waiting(*pass.waiting);
  if (lease_waiting_over(*pass.waiting) || !both_could_keep_their_owner(pass)) {
    return false;
  }
  return take_player_lease(pass.files.read_lease, pass.reader.fd, *pass.waiting) !=
         lease_result::in_use;
}

// The archive a purge replaces waits under a name a rename cannot give it
// while a directory has it.
bool check_previous_archive(file_error& error) {
  struct stat status;
  if (!listed_as_absent(previous_archive) && lstat(previous_archive, &status) == 0 &&
      S_ISDIR(status.st_mode)) {
    return fail(error, "replacing", previous_archive, EISDIR);
  }
  return true;
}

bool begin_both(purge_pass& pass, file_error& error) {
  const char* archive = archive_name_for(pass.reader.name);
  struct stat archive_status;
  bool archive_found = false;
  if (!check_archive(archive, archive_status, archive_found, error) ||
      (archive_found && !check_previous_archive(error)) ||
      !begin_replace(pass.files.kept, kept_temporary, pass.reader.name, &pass.reader.status,
                     kept_block, sizeof kept_block, error)) {
    return false;
  }
  // A first archive is made like the player file, so that its owner can put it back.
  if (!begin_replace(pass.files.dropped, dropped_temporary, archive,
                     archive_found ? &archive_status : &pass.reader.status, dropped_block,
                     sizeof dropped_block, error)) {
    abandon_replace(pass.files.kept);
    return false;
  }
  return true;
}

// If the game wrote the file while we waited for it, the month's records
// are gathered again from the start.
bool resume_point(purge_pass& pass, off_t& offset, file_error& error) {
  struct stat now;
  if (fstat(pass.reader.fd, &now) != 0) {
    return fail(error, "reading", pass.reader.name, errno);
  }
  if (!same_contents(now, pass.reader.status)) {
    pass.reader.status = now;
    start_summary(*pass.summary);
    offset = 0;
  }
  return true;
}

// What a purge would need of the directory before its first write.
bool could_begin_both(purge_pass& pass, file_error& error) {
  struct stat archive_status;
  bool archive_found = false;
  return check_archive(archive_name_for(pass.reader.name), archive_status, archive_found, error) &&
         (!archive_found || check_previous_archive(error)) &&
         could_begin_replace(kept_temporary, error);
}

enum class start_result { purging, declined, foreseeing, failed };

struct purge_start {
  start_result result;
  off_t resume_at;  // where to read on from, once purging
};

// Called at the first byte the purge drops, at `offset`. Everything before
// it is kept, so it is copied as the file holds it now, and the rest is
// read again from the offset returned, once no one else can write it.
purge_start start_purging(purge_pass& pass, off_t offset, file_error& error) {
  if (!may_purge(pass)) {
    enter(pass, pass_state::declined);
    return {start_result::declined, 0};
  }
  if (looking_only()) {
    if (!could_begin_both(pass, error)) {
      return {start_result::failed, 0};
    }
    enter(pass, pass_state::foreseeing);
    return {start_result::foreseeing, offset};
  }
  if (!resume_point(pass, offset, error) || !begin_both(pass, error)) {
    return {start_result::failed, 0};
  }
  enter(pass, pass_state::purging);
  if (!replace_copy_from(pass.files.kept, pass.reader.fd, pass.reader.name, 0, offset, error)) {
    return {start_result::failed, 0};
  }
  return {start_result::purging, offset};
}

// Once purging, every record is copied to the kept or the dropped
// temporary's buffer, each of them a read block long, so that each write is
// a whole block.
bool split_block(purge_pass& pass, const player_record* records, std::size_t count,
                 file_error& error) {
  durable_replace& kept = pass.files.kept;
  durable_replace& dropped = pass.files.dropped;
  while (count > 0) {
    const std::size_t room =
        std::min(replace_room_bytes(kept), replace_room_bytes(dropped)) / record_size;
    const std::size_t n = std::min(count, room);
    unsigned char* const kept_start = replace_room(kept);
    unsigned char* const dropped_start = replace_room(dropped);
    unsigned char* kept_end = kept_start;
    unsigned char* dropped_end = dropped_start;
    split_records(records, n, pass.month, kept_end, dropped_end, pass.summary->table,
                  pass.summary->best);
    const auto dropped_bytes = static_cast<std::size_t>(dropped_end - dropped_start);
    pass.dropped_bytes += static_cast<off_t>(dropped_bytes);
    if (!replace_took(kept, static_cast<std::size_t>(kept_end - kept_start), record_size, error) ||
        !replace_took(dropped, dropped_bytes, record_size, error)) {
      return false;
    }
    records += n;
    count -= n;
  }
  return true;
}

// What reading does after a block.
enum class block_end { read_on, read_again, failed };

// The first byte to drop, found while scanning: the purge starts, or the
// night declines it, and the block is read again from where it says.
block_end start_dropping(purge_pass& pass, const unsigned char* bytes, file_error& error) {
  if (pass.state == pass_state::declined) {
    return block_end::read_on;
  }
  const off_t offset = pass.reader.block_start + static_cast<off_t>(bytes - pass.reader.block);
  const purge_start start = start_purging(pass, offset, error);
  if (start.result == start_result::failed) {
    return block_end::failed;
  }
  if (start.result == start_result::declined) {
    return block_end::read_on;
  }
  if (!reread_player_file_from(pass.reader, start.resume_at)) {
    fail(error, "reading", pass.reader.name, pass.reader.read_error);
    return block_end::failed;
  }
  return block_end::read_again;
}

// The part record at the end is cut from the player file like a record of
// another month, but never archived: the pieces of several nights would add
// up to whole records of players who never were.
block_end drop_part_record(purge_pass& pass, const unsigned char* bytes, file_error& error) {
  if (pass.state == pass_state::foreseeing) {
    pass.part_cut = true;
    return block_end::read_on;
  }
  if (pass.state != pass_state::purging) {
    return start_dropping(pass, bytes, error);
  }
  pass.part_cut = true;
  return block_end::read_on;
}

void offer(month_summary& summary, const player_record& record) {
  // Only a record that may enter the top ten may be the month's best.
  offer_to_top_ten(summary.table, record);
  offer_to_month_best(summary.best, record);
}

// One block's whole records. Scanning, only the records of another month
// or above the top ten's floor are looked at closely.
block_end pass_over_block(purge_pass& pass, const player_record* records, std::size_t count,
                          file_error& error) {
  if (pass.state == pass_state::purging) {
    return split_block(pass, records, count, error) ? block_end::read_on : block_end::failed;
  }
  int floor = top_ten_floor(pass.summary->table);
  if (pass.state == pass_state::foreseeing) {
    // The records a purge would keep, offered as split_block offers them.
    for (std::size_t i = 0; i < count; ++i) {
      if (record_month(records[i]) != pass.month) {
        pass.dropped_bytes += static_cast<off_t>(record_size);
      } else if (record_score(records[i]) > floor) {
        offer(*pass.summary, records[i]);
        floor = top_ten_floor(pass.summary->table);
      }
    }
    return block_end::read_on;
  }
  for (std::size_t i = next_notable(records, 0, count, pass.month, floor); i < count;
       i = next_notable(records, i + 1, count, pass.month, floor)) {
    if (record_month(records[i]) == pass.month) {
      offer(*pass.summary, records[i]);
      floor = top_ten_floor(pass.summary->table);
      continue;
    }
    const block_end end = start_dropping(pass, records[i].bytes, error);
    if (end != block_end::read_on) {
      return end;
    }
  }
  return block_end::read_on;
}

// Reads player.dat to its end, block by block; a part record there is the
// last record, cut off like any of another month. Reading it again once no
// one else may write, it may be whole by now.
pass_end read_through(purge_pass& pass, file_error& error) {
  for (;;) {
    const player_record* records;
    std::size_t count;
    block_end end;
    if (read_player_records(pass.reader, records, count)) {
      reach_step("player block read");
      end = pass_over_block(pass, records, count, error);
    } else if (player_part_record_bytes(pass.reader) != 0) {
      const unsigned char* bytes = pass.reader.block + pass.reader.position;
      end = drop_part_record(pass, bytes, error);
      if (end == block_end::read_on) {
        return pass_end::done;
      }
    } else {
      return pass_end::done;
    }
    if (end == block_end::failed) {
      return pass_end::failed;
    }
    if (player_lease_broken(pass.files.read_lease)) {
      return pass_end::start_over;
    }
  }
}

// After the whole file is read: purged, left as it is, or to start over.
pass_end finish_pass(purge_pass& pass, file_error& error) {
  if (pass.state == pass_state::foreseeing) {
    pass.summary->outcome = purge_outcome::purged;
    pass.summary->records_moved = static_cast<unsigned long long>(pass.dropped_bytes) / record_size;
    return pass_end::done;
  }
  // Read again once no one else could write it, the file may have had
  // nothing left to drop: then it stays as it is.
  if (pass.state != pass_state::purging || pass.reader.read_error != 0 ||
      (pass.dropped_bytes == 0 && !pass.part_cut)) {
    return pass_end::done;
  }
  // A part record alone leaves the archive as it is.
  pass.files.archiving = pass.dropped_bytes != 0;
  switch (commit_purge(pass.files, pass.reader, error)) {
    case commit_end::done:
      pass.summary->outcome = purge_outcome::purged;
      pass.summary->previous_kept = pass.files.previous_kept;
      pass.summary->previous_error = pass.files.previous_error;
      return pass_end::done;
    case commit_end::start_over:
      return pass_end::start_over;
    case commit_end::failed:
      break;
  }
  return pass_end::failed;
}

pass_end pass_once(const run_date& date, month_summary& summary, lease_waiting& waiting,
                   file_error& error) {
  start_summary(summary);
  summary.outcome = purge_outcome::unchanged;
  summary.not_ours.not_ours = false;
  purge_pass pass = {};
  pass.state = pass_state::scanning;
  pass.files.previous_archive = previous_archive;
  pass.files.read_lease = no_lease;
  pass.files.kept_lease = no_lease;
  pass.month = static_cast<unsigned>(date.month);
  pass.summary = &summary;
  pass.waiting = &waiting;
  if (!open_player_file(summary.player_file, pass.reader, error)) {
    return pass_end::failed;
  }
  summary.records_read = static_cast<unsigned long long>(pass.reader.status.st_size) / record_size;
  pass_end end = read_through(pass, error);
  if (end == pass_end::done) {
    end = finish_pass(pass, error);
  }
  // A commit that could not be undone has put the new file in place too.
  summary.data_file_replaced = pass.files.kept.installed || pass.files.kept.exchanged;
  if (summary.data_file_replaced) {
    summary.records_moved = static_cast<unsigned long long>(pass.dropped_bytes) / record_size;
  }
  give_up_purging(pass);
  if (pass.state == pass_state::declined) {
    summary.outcome = summary.not_ours.not_ours ? purge_outcome::not_ours : purge_outcome::in_use;
  }
  // The lease lived on this descriptor, so it closes only after the renames.
  file_error read_error;
  if (!close_player_file(pass.reader, read_error) && end == pass_end::done) {
    error = read_error;
    return pass_end::failed;
  }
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
    start_summary(month);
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
