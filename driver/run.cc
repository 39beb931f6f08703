#include "driver/run.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "bulletins/bulletins.h"
#include "console/console.h"
#include "driver/clock_check.h"
#include "driver/command_line.h"
#include "driver/configuration.h"
#include "driver/game_identity.h"
#include "driver/night_report.h"
#include "driver/report.h"
#include "driver/wrong_directory.h"
#include "files/directory_lock.h"
#include "files/game_directory.h"
#include "files/game_file_check.h"
#include "files/game_files.h"
#include "files/same_file.h"
#include "files/waiting.h"
#include "scores/after_a_stop.h"
#include "scores/last_month.h"

namespace zp {
namespace {

constexpr int status_completed = 0;
constexpr int status_failed = 1;

// They live for the whole run; every step works on them in place.
bulletin_settings settings;
month_summary month;
alltime_file stored_alltime;
alltime_record alltime;

int finish(int status) {
  console_close();
  const int output_error = output_close();
  if (output_error != 0) {
    // Standard error is the last channel left; if it fails too, the exit
    // status still tells.
    (void)std::fprintf(stderr, "zp_bull: standard output: %s\n", std::strerror(output_error));
    return status_failed;
  }
  return status;
}

bool file_exists(const char* path) {
  struct stat status;
  return stat(path, &status) == 0 || (errno != ENOENT && errno != ENOTDIR);
}

// True when the file, of `size` bytes when looked at, is all in `bytes`;
// false when it is larger, or a read fails (the stream then reads it again
// and reports).
bool read_configuration_bytes(int fd, off_t size, char* bytes, std::size_t capacity,
                              std::size_t& got) {
  while (got < capacity) {
    const ssize_t n = read(fd, bytes + got, capacity - got);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      return false;
    }
    got += static_cast<std::size_t>(n);
    if (n == 0 || (got < capacity && static_cast<off_t>(got) >= size)) {
      return true;
    }
  }
  return false;
}

// Opened without waiting, so that a FIFO or a device at the name cannot hold
// the nightly event for ever; only a regular file is read. A lease held by
// another program is waited out, as for the game's files.
// A configuration judged on its way in is opened again from its O_PATH
// descriptor, not by its name, with the permissions of whoever the run is
// now. Only without /proc is it looked up again, in the folder it was found
// in; either way it must be the file judged.
int open_configuration(const char* path, const guarded_file& judged) {
  constexpr int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  if (judged.directory < 0) {
    return open(path, flags);
  }
  char descriptor[40];
  (void)std::snprintf(descriptor, sizeof descriptor, "/proc/self/fd/%d", judged.file);
  const int fd = open(descriptor, flags);
  if (fd >= 0 || errno != ENOENT) {
    return fd;
  }
  return openat(judged.directory, judged.name, flags | O_NOFOLLOW);
}

bool read_configuration(const char* path, const guarded_file& judged) {
  const bool held = judged.directory >= 0;
  if (held && !S_ISREG(judged.status.st_mode)) {
    return false;
  }
  const deadline limit = deadline_in(wait_seconds());
  int fd;
  while ((fd = open_configuration(path, judged)) < 0 && errno == EWOULDBLOCK &&
         !deadline_passed(limit)) {
    pause_milliseconds(50);
  }
  if (fd < 0) {
    return false;
  }
  struct stat status;
  // O_NONBLOCK stays: a regular file reads the same with it. A judged
  // configuration must be the very file judged.
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) ||
      (held && !same_file(status, judged.status))) {
    (void)close(fd);
    return false;
  }
  protect_configuration(path, status);
  // A configuration is a few lines: read whole in one call, it is parsed
  // from memory; a larger one is read as a stream.
  static char bytes[16384];
  std::size_t got = 0;
  const bool whole = read_configuration_bytes(fd, status.st_size, bytes, sizeof bytes, got);
  std::FILE* file = nullptr;
  if (whole) {
    if (close(fd) != 0) {
      return false;
    }
    if (got == 0) {
      std::memset(&settings, 0, sizeof settings);
      return true;
    }
    file = fmemopen(bytes, got, "r");
  } else {
    file = lseek(fd, 0, SEEK_SET) == 0 ? fdopen(fd, "r") : nullptr;
    if (file == nullptr) {
      (void)close(fd);
    }
  }
  if (file == nullptr) {
    return false;
  }
  const bool read = read_bulletin_settings(file, settings);
  const bool closed = std::fclose(file) == 0;
  return read && closed;
}

// The one run of a month that moves players out shows it in the log.
void show_purge(const month_summary& purged) {
  char count[24];
  (void)std::snprintf(count, sizeof count, "%llu",
                      purged.added_to_archive ? purged.records_added : purged.records_moved);
  console_colour(pc_white);
  console_text("                              Purging: ");
  console_colour(pc_light_cyan);
  console_name(purged.player_file);
  console_colour(pc_cyan);
  console_text("  ( ");
  console_colour(pc_yellow);
  console_text(count);
  console_text(purged.added_to_archive ? " added to " : " to ");
  console_name(purged.archive);
  console_colour(pc_cyan);
  console_text(" )\n\r");
  console_line_done();
}

// False once the run must stop, the reason told. A restore has no
// configuration, and takes the directory's owner alone.
bool take_safe_identity(const char* configuration, guarded_file& judged) {
  const identity_change change = take_game_identity(configuration, judged);
  const char* unsafe = nullptr;
  char directory[file_name_bytes];
  switch (change.outcome) {
    case identity_outcome::unchanged:
    case identity_outcome::game_user:
    case identity_outcome::root_kept:
      return true;
    case identity_outcome::directory_unsafe:
      unsafe = getcwd(directory, sizeof directory) != nullptr ? directory : ".";
      break;
    case identity_outcome::configuration_unsafe:
      unsafe = configuration;
      break;
    case identity_outcome::path_unsafe:
      report_unsafe_path(*change.guard, change.user);
      return false;
    // As a configuration that cannot be opened is told, whoever runs it.
    case identity_outcome::configuration_unreadable:
      output_around("Error opening ", configuration, " for reading");
      return false;
    case identity_outcome::failed: {
      char message[128];
      (void)std::snprintf(message, sizeof message, "Error taking the identity of user %u: %s\n",
                          static_cast<unsigned>(change.user),
                          change.code != 0 ? std::strerror(change.code) : "root could be regained");
      output_text(message);
      return false;
    }
  }
  output_around("Error: ", unsafe,
                " is owned by root and writable by others; make it the game's own, or run "
                "zp_bull as the game's user\n");
  return false;
}

// Whoever may read the file may keep it open, and the lease cannot tell the
// game from them.
bool readable_by_others(const char* player_file) {
  struct stat status;
  if (lstat(player_file, &status) != 0) {
    return false;
  }
  if ((status.st_mode & S_IROTH) != 0) {
    return true;
  }
  const passwd* owner = getpwuid(status.st_uid);
  return (status.st_mode & S_IRGRP) != 0 && owner != nullptr && owner->pw_gid != status.st_gid;
}

void report_player_file_in_use(const char* player_file) {
  if (readable_by_others(player_file)) {
    output_around("", player_file,
                  " is open in another program (the game, or any account that may read it); it "
                  "will be purged on a night no one has it open; chmod o-r ");
    output_around("", player_file, " keeps other accounts out\n");
    return;
  }
  output_around("", player_file,
                " is in use by the game; it will be purged on a night no one has it open\n");
}

// The night from the lock on: the clock checked, then every step on one read
// of player.dat; false once a failure has been reported. After a failure
// with player.dat or in reading zp_bull.dat no bulletin is written. Every
// view goes through the same steps: a dry run (and the JSON view, which is
// one) meets the same checks and the same failures, and tells or prints what
// it finds instead of acting on it.
bool update_scores_and_bulletins(const run_date& date, const char* configuration,
                                 const char* last_month_path, night_view view) {
  const bool dry_run = view != night_view::real;
  file_error error = {};
  if (view == night_view::dry_run) {
    tell_directory();
  }
  static game_directory directory;
  lock_access found_lock;
  if (!lock_game_directory(directory, dry_run, found_lock, error)) {
    report(error);
    return false;
  }
  if (view == night_view::dry_run) {
    tell_lock_access(found_lock);
  }
  // No other run can change the directory's names now: it is listed once.
  list_game_directory(directory);
  if (clock_check_stops_the_run(directory)) {
    return false;
  }
  file_error previous_error = {};
  bool previous_kept = false;
  stop_state found = stop_state::settled;
  if (!settle_for_night(directory, dry_run, error, previous_error, previous_kept, found)) {
    report(error);
    return false;
  }
  if (view == night_view::dry_run) {
    tell_stop_state(found);
  }
  bool completed = true;
  if (previous_kept) {
    report(previous_error);
    completed = false;
  }
  const bool purge_ran = purge_other_months(directory, date, found, dry_run, month, error);
  if (month.data_file_replaced) {
    show_purge(month);
  }
  if (!purge_ran) {
    report(error);
    return false;
  }
  // The lines of a night that goes on after them are no part of the JSON.
  const bool says_more = view != night_view::json;
  if (view == night_view::dry_run) {
    tell_player_file(month);
    tell_purge(month);
  }
  // Told once, though the purge found it could not remove it either.
  if (month.previous_kept && !previous_kept) {
    report(month.previous_error);
    completed = false;
  }
  if (month.outcome == purge_outcome::not_ours) {
    if (says_more) {
      report(month.not_ours);
    }
    completed = false;
  }
  if (month.outcome == purge_outcome::in_use) {
    report_player_file_in_use(month.player_file);
    completed = false;
  }
  if (month.outcome == purge_outcome::wrong_clock) {
    if (says_more) {
      report(month.wrong_clock);
    }
    completed = false;
  }
  if (!load_alltime(directory, stored_alltime, alltime, error)) {
    report(error);
    return false;
  }
  raise_alltime(alltime, month.best);
  if (view == night_view::dry_run) {
    tell_alltime(stored_alltime, alltime, alltime_would_change(stored_alltime, alltime));
  }
  if (!save_alltime(directory, stored_alltime, alltime, dry_run, error)) {
    if (says_more) {
      report(error);
    }
    completed = false;
  }
  // Asked of the archive as tonight's purge leaves it.
  static last_month_standings last_month;
  const bool last_month_wanted = last_month_path != nullptr || view == night_view::json;
  bool last_month_known = false;
  if (last_month_wanted) {
    last_month_known = gather_last_month(directory, date, month, dry_run, found, last_month, error);
    if (!last_month_known) {
      report(error);
      completed = false;
    }
  }
  if (view == night_view::json) {
    print_standings_json(date, month, alltime, last_month_known ? &last_month : nullptr);
    return true;
  }
  if (settings.kind_holds_nul) {
    output_around("Error reading ", configuration,
                  ": line 6 (the bulletin kind) holds a NUL byte\n");
  } else {
    if (view == night_view::dry_run) {
      tell_kind(settings);
    }
    const last_month_bulletin last = {last_month_path, &last_month};
    write_bulletins(settings, configuration, date, month.table, alltime, directory, dry_run,
                    last_month_path != nullptr && last_month_known ? &last : nullptr);
  }
  if (view == night_view::dry_run) {
    tell_top_ten(month.table);
  }
  return completed;
}

// Refused before the banner, as --help is answered: nothing has begun.
int refuse_command(const command& asked) {
  if (asked.kind == command_kind::unknown_option) {
    output_around("zp_bull: unknown option ", asked.refused,
                  "; zp_bull --help lists the options\n");
  } else if (asked.kind == command_kind::restore_beside) {
    output_text(
        "zp_bull: --restore takes no configuration; run it alone in the game's directory\n");
  } else if (asked.kind == command_kind::no_file_named) {
    output_text("zp_bull: --last-month needs a file name\n");
  } else {
    output_text(
        "zp_bull: --dry-run and --json cannot go together; zp_bull --help lists the "
        "options\n");
  }
  return finish(status_failed);
}

void show_version() {
  char version[16];
  program_version(version, sizeof version);
  output_text("zp_bull ");
  output_text(version);
  output_text("\n");
}

}  // namespace

int run_utility(int argc, const char* const* argv, date_source today) {
  ignore_broken_pipes();
  const command asked = read_command_line(argc, argv);
  night_view view = night_view::real;
  switch (asked.kind) {
    case command_kind::help:
      output_text(usage_text());
      return finish(status_completed);
    case command_kind::version:
      show_version();
      return finish(status_completed);
    case command_kind::unknown_option:
    case command_kind::both_modes:
    case command_kind::restore_beside:
    case command_kind::no_file_named:
      return refuse_command(asked);
    case command_kind::restore: {
      guarded_file none;
      if (!take_safe_identity(nullptr, none)) {
        return finish(status_failed);
      }
      return finish(run_restore() ? status_completed : status_failed);
    }
    case command_kind::dry_run:
      view = night_view::dry_run;
      break;
    case command_kind::json:
      view = night_view::json;
      break;
    case command_kind::run:
      break;
  }
  // Either view's standard output carries its own lines alone.
  const bool real = view == night_view::real;
  console_open();
  show_banner(real);
  const char* path = asked.configuration;
  if (path == nullptr) {
    output_text("I need the Zarko Plim Config file name on the command line\n");
    return finish(status_failed);
  }
  if (!file_exists(path)) {
    output_around("", path, " does not exist in this directory");
    return finish(status_failed);
  }
  static guarded_file judged;
  if (!take_safe_identity(path, judged)) {
    return finish(status_failed);
  }
  const bool read = read_configuration(path, judged);
  close_guarded_file(judged);
  if (!read) {
    output_around("Error opening ", path, " for reading");
    return finish(status_failed);
  }
  // The configuration's break is a line of the log like any: shown before the lock's wait.
  console_text("\n\n\r");
  console_line_done();
  const run_date date = today();
  if (date.month < 1 || date.month > 12) {
    // Purging by a month that is not one would drop every player.
    output_text("Error reading the system date\n");
    return finish(status_failed);
  }
  // Before the lock file, which a wrong directory would keep.
  if (run_in_the_wrong_directory(path)) {
    if (real) {
      output_text("\033[00;37m\n");
    }
    return finish(status_failed);
  }
  const bool updated = update_scores_and_bulletins(date, path, asked.last_month, view);
  if (real) {
    output_text("\033[00;37m\n");
  }
  return finish(updated ? status_completed : status_failed);
}

}  // namespace zp
