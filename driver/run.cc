#include "driver/run.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "bulletins/bulletins.h"
#include "console/console.h"
#include "driver/settings.h"

namespace zp {
namespace {

constexpr int status_completed = 0;
constexpr int status_failed = 1;

// They live for the whole run; every step works on them in place.
bulletin_settings settings;
alltime_record alltime;
top_ten table;

// Written in pieces so that no path is too long to be named in full.
void output_around(const char* before, const char* argument, const char* after) {
  output_text(before);
  output_name(argument);
  output_text(after);
}

void report(const file_error& error) {
  file_error shown = error;
  mark_control_bytes(shown.file);
  char message[file_name_bytes + 128];
  describe_file_error(shown, message, sizeof message);
  output_text(message);
}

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

// Steps 9 to 13; false once a failure has been reported.
bool update_scores_and_bulletins(const run_date& date) {
  file_error error;
  if (!purge_other_months(date, error) || !load_alltime(alltime, error) ||
      !scan_alltime(alltime, error)) {
    report(error);
    return false;
  }
  bool saved = save_alltime(alltime, error);
  if (!saved) {
    report(error);
  }
  if (!write_bulletins(settings, date, table, alltime, error)) {
    report(error);
    return false;
  }
  return saved;
}

}  // namespace

int run_utility(int argc, const char* const* argv, date_source today) {
  ignore_broken_pipes();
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
  const bool updated = update_scores_and_bulletins(date);
  output_text("\033[00;37m\n");
  return finish(updated ? status_completed : status_failed);
}

}  // namespace zp
