#include "driver/run.h"

#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "bulletins/bulletins.h"
#include "console/console.h"
#include "driver/clock_check.h"
#include "driver/command_line.h"
#include "driver/configuration.h"
#include "driver/report.h"
#include "files/game_files.h"
#include "scores/restore.h"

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

// Opening a directory for reading succeeds on Linux; reading it then fails,
// and that too is a configuration that cannot be read.
bool read_configuration(const char* path) {
  std::FILE* file = std::fopen(path, "r");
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
  (void)std::snprintf(count, sizeof count, "%llu", purged.records_moved);
  console_colour(pc_white);
  console_text("                              Purging: ");
  console_colour(pc_light_cyan);
  console_name(purged.player_file);
  console_colour(pc_cyan);
  console_text("  ( ");
  console_colour(pc_yellow);
  console_text(count);
  console_text(" to ");
  console_name(archive_name_for(purged.player_file));
  console_colour(pc_cyan);
  console_text(" )\n\r");
}

// Steps 9 to 13, on one read of player.dat; false once a failure has been
// reported. After a failure with player.dat or in reading zp_bull.dat no
// bulletin is written.
bool update_scores_and_bulletins(const run_date& date) {
  file_error error = {};
  if (!lock_game_directory(error) || !check_no_interrupted_restore(error)) {
    report(error);
    return false;
  }
  const bool purge_ran = purge_other_months(date, month, error);
  if (month.data_file_replaced) {
    show_purge(month);
  }
  if (!purge_ran) {
    report(error);
    return false;
  }
  bool completed = true;
  if (month.outcome == purge_outcome::not_ours) {
    report(month.not_ours);
    completed = false;
  }
  if (month.outcome == purge_outcome::in_use) {
    output_around("", month.player_file,
                  " is in use by the game; it will be purged on the next run\n");
    completed = false;
  }
  if (!load_alltime(stored_alltime, alltime, error)) {
    report(error);
    return false;
  }
  raise_alltime(alltime, month.best);
  if (!save_alltime(stored_alltime, alltime, error)) {
    report(error);
    completed = false;
  }
  write_bulletins(settings, date, month.table, alltime);
  return completed;
}

}  // namespace

int run_utility(int argc, const char* const* argv, date_source today) {
  ignore_broken_pipes();
  // A file-size limit then makes a write fail with EFBIG, which the run
  // reports and recovers from, rather than ending it halfway.
  (void)std::signal(SIGXFSZ, SIG_IGN);
  if (answer_help_or_version(argc, argv)) {
    return finish(status_completed);
  }
  if (asks_for_restore(argc, argv)) {
    return finish(run_restore() ? status_completed : status_failed);
  }
  console_open();
  show_banner();
  if (argc < 2) {
    output_text("I need the Zarko Plim Config file name on the command line\n");
    return finish(status_failed);
  }
  const char* path = argv[1];
  if (!file_exists(path)) {
    output_around("", path, " does not exist in this directory");
    return finish(status_failed);
  }
  if (!read_configuration(path)) {
    output_around("Error opening ", path, " for reading");
    return finish(status_failed);
  }
  console_text("\n\n\r");
  const run_date date = today();
  if (date.month < 1 || date.month > 12) {
    // Purging by a month that is not one would drop every player.
    output_text("Error reading the system date\n");
    return finish(status_failed);
  }
  if (clock_is_behind_the_game_files()) {
    output_text("\033[00;37m\n");
    return finish(status_failed);
  }
  const bool updated = update_scores_and_bulletins(date);
  output_text("\033[00;37m\n");
  return finish(updated ? status_completed : status_failed);
}

}  // namespace zp
