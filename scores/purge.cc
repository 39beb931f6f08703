// In order: a pass's state and what it carries; the archive, checked and
// read; whether this night may purge, and starting it at the first record
// to drop; splitting each block into what is kept and what is dropped (or,
// in a dry run, foreseeing it); reading the file through; finishing the
// pass: the archive's room, the commit, the summary.
#include <sys/stat.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "files/game_directory.h"
#include "files/ownership.h"
#include "files/purge_commit.h"
#include "files/test_seams.h"
#include "scores/after_a_stop.h"
#include "scores/player_file.h"
#include "scores/record_scan.h"
#include "scores/record_split.h"
#include "scores/record_table.h"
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
//   scanning --(a record to drop; a dry run)-----------------------> foreseeing
//
// Scanning, declined and foreseeing only read; foreseeing splits the records
// as purging does, into buffers no file is written from, and counts what a
// purge would drop. Purging also writes what it keeps and what it drops; at
// the end of the file it commits both, and the night is done, or the commit
// gave way to the game, or it failed. A pass that gives
// way (a commit that found the file opened, a lease broken while reading)
// ends there, and the next pass starts scanning from the top.
enum class pass_state { scanning, purging, declined, foreseeing };

enum class pass_end { done, start_over, failed };

// What the archive holds, read at the first record to drop. An archive
// changed within a month holds last month: a purge that drops a record of
// a month it holds (a late caller's) adds to it instead of replacing it,
// and one that holds this month's players was made under a wrong clock.
constexpr std::time_t archive_month_seconds = std::time_t{31} * 86400;
constexpr std::size_t month_words = 65536 / 64;
std::uint64_t archived_months[month_words];

struct archive_plan {
  bool there;  // a regular file
  bool recent;
  struct stat status;
  unsigned long long records;
  unsigned long long this_month;
  bool common_month;  // a dropped record is of a month it holds
  bool overflowed;    // more than the table holds; it cannot be added to
  unsigned long long added;
};

struct purge_pass {
  pass_state state;
  game_directory* directory;
  player_reader reader;
  purge_files files;
  unsigned month;
  month_summary* summary;
  lease_waiting* waiting;
  off_t dropped_bytes;  // whole records only
  bool part_cut;        // a part record at the end, which no file keeps
  archive_plan archive;
  bool dry_run;
  bool undo_foreseen;  // a dry run, after a stopped purge the night would undo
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
  const char* archive = pass.summary->archive;
  struct stat status;
  if (lstat(archive, &status) == 0 && S_ISREG(status.st_mode) && !can_keep_owner(status)) {
    return fail_not_ours(pass.summary->not_ours, "purge", archive, status.st_uid);
  }
  return true;
}

bool month_archived(std::uint16_t month) {
  return (archived_months[month / 64] >> (month % 64) & 1U) != 0;
}

// Only a regular file is read here; check_archive tells of anything else
// when the purge begins, as it would without this.
bool read_archive(purge_pass& pass, file_error& error) {
  archive_plan& plan = pass.archive;
  plan = archive_plan{};
  // The undo puts the earlier archive back, or, without one, removes it.
  const char* archive = pass.undo_foreseen ? previous_archive : pass.summary->archive;
  game_directory& directory = *pass.directory;
  if (listed_as_absent(directory, archive)) {
    return true;
  }
  if (lstat(archive, &plan.status) != 0) {
    return errno == ENOENT || fail(error, "reading", archive, errno);
  }
  if (!S_ISREG(plan.status.st_mode)) {
    return true;
  }
  plan.there = true;
  const std::time_t now = std::time(nullptr);
  plan.recent = plan.status.st_ctim.tv_sec > now - archive_month_seconds;
  std::memset(archived_months, 0, sizeof archived_months);
  empty_record_table();
  const unsigned month = pass.month;
  return stream_records(
      archive,
      [&plan, month](const player_record& record) {
        const std::uint16_t its_month = record_month(record);
        archived_months[its_month / 64] |= std::uint64_t{1} << (its_month % 64);
        ++plan.records;
        plan.this_month += its_month == month ? 1 : 0;
        if (plan.recent && !table_full()) {
          table_append(record);
        } else if (plan.recent) {
          plan.overflowed = true;
        }
      },
      error);
}

// A purge would drop this month's players from the archive with the
// player file's last month: they are put back by --restore first.
bool archive_of_this_month(purge_pass& pass) {
  const archive_plan& plan = pass.archive;
  if (!plan.recent || plan.this_month == 0) {
    return false;
  }
  char reason[file_name_bytes + 160];
  (void)std::snprintf(reason, sizeof reason,
                      "%.200s holds %llu record%s of %s, this month; a purge ran under a wrong "
                      "clock; run zp_bull --restore to put them back",
                      pass.summary->archive, plan.this_month, plan.this_month == 1 ? "" : "s",
                      month_names[pass.month]);
  fail_because(pass.summary->wrong_clock, "purging", pass.reader.name, reason);
  return true;
}

// Each record the purge drops, as the archive it would be added to takes it.
void note_dropped(purge_pass& pass, const unsigned char* bytes, std::size_t length) {
  archive_plan& plan = pass.archive;
  if (!plan.recent) {
    return;
  }
  for (std::size_t at = 0; at < length; at += record_size) {
    const auto& record = *reinterpret_cast<const player_record*>(bytes + at);
    plan.common_month = plan.common_month || month_archived(record_month(record));
    if (plan.overflowed) {
      continue;
    }
    switch (merge_into_table(record)) {
      case merged::held:
        break;
      case merged::replaced:
      case merged::appended:
        ++plan.added;
        break;
      case merged::full:
        plan.overflowed = true;
        break;
    }
  }
}

bool adding_to_archive(const purge_pass& pass) {
  return pass.archive.recent && pass.archive.common_month;
}

// Decides, at the first byte to drop, whether this night purges: the game
// must let go of the file first, or, where leases are unavailable, the file
// is checked for changes when it is replaced. Passes that start over count
// against the same time, so that a game that writes all the time, seen
// without a lease, does not keep the run going for ever.
bool may_purge(purge_pass& pass) {
  start_waiting(*pass.waiting);
  if (lease_waiting_over(*pass.waiting) || !both_could_keep_their_owner(pass)) {
    return false;
  }
  return take_player_lease(pass.files.read_lease, pass.reader.fd, *pass.waiting) !=
         lease_result::in_use;
}

// The archive a purge replaces waits under a name a rename cannot give it
// while a directory has it.
bool check_previous_archive(game_directory& directory, file_error& error) {
  struct stat status;
  if (!listed_as_absent(directory, previous_archive) && lstat(previous_archive, &status) == 0 &&
      S_ISDIR(status.st_mode)) {
    return fail(error, "replacing", previous_archive, EISDIR);
  }
  return true;
}

bool begin_both(purge_pass& pass, file_error& error) {
  const char* archive = pass.summary->archive;
  struct stat archive_status;
  bool archive_found = false;
  if (!check_archive(archive, archive_status, archive_found, error) ||
      (archive_found && !check_previous_archive(*pass.directory, error)) ||
      !begin_replace(pass.files.kept, *pass.directory, kept_temporary, pass.reader.name,
                     &pass.reader.status, kept_block, sizeof kept_block, error)) {
    return false;
  }
  // A first archive is made like the player file, so that its owner can put it back.
  if (!begin_replace(pass.files.dropped, *pass.directory, dropped_temporary, archive,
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
  return check_archive(pass.summary->archive, archive_status, archive_found, error) &&
         (!archive_found || check_previous_archive(*pass.directory, error)) &&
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
  if (!read_archive(pass, error)) {
    return {start_result::failed, 0};
  }
  // A dry run takes no lease: whether the game would hold the file then
  // cannot be known now.
  if (archive_of_this_month(pass) ||
      !(pass.dry_run ? both_could_keep_their_owner(pass) : may_purge(pass))) {
    enter(pass, pass_state::declined);
    return {start_result::declined, 0};
  }
  if (pass.dry_run) {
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

// The purge's one split of `count` records into the buffers at `kept` and
// `dropped`, what it drops counted and noted; returns the bytes it kept.
std::size_t split_into(purge_pass& pass, const player_record* records, std::size_t count,
                       unsigned char* kept, unsigned char* dropped, std::size_t& dropped_bytes) {
  unsigned char* kept_end = kept;
  unsigned char* dropped_end = dropped;
  split_records(records, count, pass.month, kept_end, dropped_end, pass.summary->table,
                pass.summary->best);
  dropped_bytes = static_cast<std::size_t>(dropped_end - dropped);
  pass.dropped_bytes += static_cast<off_t>(dropped_bytes);
  note_dropped(pass, dropped, dropped_bytes);
  return static_cast<std::size_t>(kept_end - kept);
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
    std::size_t dropped_bytes = 0;
    const std::size_t kept_bytes =
        split_into(pass, records, n, replace_room(kept), replace_room(dropped), dropped_bytes);
    if (!replace_took(kept, kept_bytes, record_size, error) ||
        !replace_took(dropped, dropped_bytes, record_size, error)) {
      return false;
    }
    records += n;
    count -= n;
  }
  return true;
}

// A dry run splits as the purge does, into the same buffers, which no file
// is written from; a block of records always fits them.
void foresee_split(purge_pass& pass, const player_record* records, std::size_t count) {
  assert(count * record_size <= sizeof kept_block);
  std::size_t dropped_bytes = 0;
  (void)split_into(pass, records, count, kept_block, dropped_block, dropped_bytes);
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
  if (pass.state == pass_state::foreseeing) {
    foresee_split(pass, records, count);
    return block_end::read_on;
  }
  int floor = top_ten_floor(pass.summary->table);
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

void tell_archive(const purge_pass& pass) {
  month_summary& summary = *pass.summary;
  summary.archive_there = pass.archive.there;
  summary.archive_records = pass.archive.records;
  summary.added_to_archive = adding_to_archive(pass);
  summary.records_added = pass.archive.added;
}

// The archive tonight's records are added to, in place of the one that
// holds them alone; with nothing new for it, it stays as it is.
bool archive_fits(const purge_pass& pass, file_error& error) {
  if (!adding_to_archive(pass) || !pass.archive.overflowed) {
    return true;
  }
  char reason[96];
  (void)std::snprintf(reason, sizeof reason,
                      "would hold more than %zu records; move it aside to start a new one",
                      table_capacity);
  return fail_because(error, "purging", pass.summary->archive, reason);
}

bool write_added_archive(purge_pass& pass, file_error& error) {
  if (!archive_fits(pass, error)) {
    return false;
  }
  if (pass.archive.added == 0) {
    pass.files.archiving = false;
    return true;
  }
  if (!restart_replace(pass.files.dropped, error)) {
    return false;
  }
  for (std::size_t position = 0; position < table_count(); ++position) {
    if (!replace_write(pass.files.dropped, table_record(position).bytes, record_size, error)) {
      return false;
    }
  }
  return true;
}

// After the whole file is read: purged, left as it is, or to start over.
pass_end finish_pass(purge_pass& pass, file_error& error) {
  tell_archive(pass);
  if (pass.state == pass_state::foreseeing) {
    pass.summary->outcome = purge_outcome::purged;
    pass.summary->records_moved = static_cast<unsigned long long>(pass.dropped_bytes) / record_size;
    return archive_fits(pass, error) ? pass_end::done : pass_end::failed;
  }
  // Read again once no one else could write it, the file may have had
  // nothing left to drop: then it stays as it is.
  if (pass.state != pass_state::purging || pass.reader.read_error != 0 ||
      (pass.dropped_bytes == 0 && !pass.part_cut)) {
    return pass_end::done;
  }
  // A part record alone leaves the archive as it is.
  pass.files.archiving = pass.dropped_bytes != 0;
  if (pass.files.archiving && adding_to_archive(pass) && !write_added_archive(pass, error)) {
    return pass_end::failed;
  }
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

pass_end pass_once(game_directory& directory, const run_date& date, stop_state found, bool dry_run,
                   month_summary& summary, lease_waiting& waiting, file_error& error) {
  start_summary(summary);
  summary.outcome = purge_outcome::unchanged;
  summary.not_ours.not_ours = false;
  summary.wrong_clock.action = nullptr;
  purge_pass pass = {};
  pass.state = pass_state::scanning;
  pass.directory = &directory;
  pass.files.previous_archive = previous_archive;
  pass.files.read_lease = no_lease;
  pass.files.kept_lease = no_lease;
  pass.month = static_cast<unsigned>(date.month);
  pass.summary = &summary;
  pass.waiting = &waiting;
  pass.dry_run = dry_run;
  pass.undo_foreseen = dry_run && found == stop_state::purge_unfinished;
  if (!open_player_file(summary.player_file, pass.reader, error)) {
    return pass_end::failed;
  }
  summary.records_read = static_cast<unsigned long long>(pass.reader.status.st_size) / record_size;
  pass_end end = read_through(pass, error);
  if (end == pass_end::done) {
    end = finish_pass(pass, error);
  }
  // A commit that could not be undone has put the new file in place too.
  summary.data_file_replaced = replace_in_place(pass.files.kept);
  if (summary.data_file_replaced) {
    summary.records_moved = static_cast<unsigned long long>(pass.dropped_bytes) / record_size;
  }
  give_up_purging(pass);
  if (pass.state == pass_state::declined) {
    summary.outcome = summary.wrong_clock.action != nullptr ? purge_outcome::wrong_clock
                      : summary.not_ours.not_ours           ? purge_outcome::not_ours
                                                            : purge_outcome::in_use;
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

bool purge_other_months(game_directory& directory, const run_date& date, stop_state found,
                        bool dry_run, month_summary& month, file_error& error) {
  std::memset(&month, 0, sizeof month);
  if (!find_game_file(directory, player_file_name, month.player_file, error)) {
    return false;
  }
  const char* player_file = month.player_file[0] != '\0' ? month.player_file : player_file_name;
  (void)std::snprintf(month.archive, sizeof month.archive, "%s",
                      archive_name_for(directory, player_file));
  if (!clear_leftover(directory, kept_temporary, player_file, dry_run, error) ||
      !clear_leftover(directory, dropped_temporary, month.archive, dry_run, error)) {
    return false;
  }
  if (month.player_file[0] == '\0') {
    start_summary(month);
    month.outcome = purge_outcome::unchanged;
    return true;
  }
  lease_waiting waiting = {};
  for (;;) {
    switch (pass_once(directory, date, found, dry_run, month, waiting, error)) {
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
