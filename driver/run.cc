// In order: the night's data and the run's end; the purge's console line;
// the identity a run as root takes; the game holding player.dat; the night
// itself from the lock on (update_scores_and_bulletins); the refusals of the
// command line; run_utility, the run from the banner to the exit status.
#include "driver/run.h"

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
#include "files/game_files.h"
#include "scores/after_a_stop.h"
#include "scores/last_month.h"

namespace zp {
namespace {

constexpr int status_completed = 0;
constexpr int status_failed = 1;

// What the night works on in place, for the whole run.
struct night_data {
  bulletin_settings settings;
  month_summary month;
  alltime_file stored_alltime;
  alltime_record alltime;
  last_month_standings last_month;
};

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

// What kept the purge from doing all it should, told; true when nothing did.
// The lines of a night that goes on after them (`says_more`) are no part of
// the JSON.
bool tell_purge_left_undone(const month_summary& month, bool previous_told, bool says_more) {
  bool done = true;
  // Told once, though the purge found it could not remove it either.
  if (month.previous_kept && !previous_told) {
    report(month.previous_error);
    done = false;
  }
  switch (month.outcome) {
    case purge_outcome::not_ours:
      if (says_more) {
        report(month.not_ours);
      }
      return false;
    case purge_outcome::in_use:
      report_player_file_in_use(month.player_file);
      return false;
    case purge_outcome::wrong_clock:
      if (says_more) {
        report(month.wrong_clock);
      }
      return false;
    case purge_outcome::unchanged:
    case purge_outcome::purged:
      break;
  }
  return done;
}

// The night from the lock on: the clock checked, then every step on one read
// of player.dat; false once a failure has been reported. After a failure
// with player.dat or in reading zp_bull.dat no bulletin is written. Every
// view goes through the same steps: a dry run (and the JSON view, which is
// one) meets the same checks and the same failures, and tells or prints what
// it finds instead of acting on it.
bool update_scores_and_bulletins(night_data& night, const run_date& date, const char* configuration,
                                 const char* last_month_path, night_view view) {
  bulletin_settings& settings = night.settings;
  month_summary& month = night.month;
  alltime_file& stored_alltime = night.stored_alltime;
  alltime_record& alltime = night.alltime;
  last_month_standings& last_month = night.last_month;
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
  const bool says_more = view != night_view::json;
  if (view == night_view::dry_run) {
    tell_player_file(month);
    tell_purge(month);
  }
  completed = tell_purge_left_undone(month, previous_kept, says_more) && completed;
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
  static night_data night;
  const bool read = read_configuration(path, judged, night.settings);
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
  const bool updated = update_scores_and_bulletins(night, date, path, asked.last_month, view);
  if (real) {
    output_text("\033[00;37m\n");
  }
  return finish(updated ? status_completed : status_failed);
}

}  // namespace zp
