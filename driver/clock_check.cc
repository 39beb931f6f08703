#include "driver/clock_check.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <initializer_list>

#include "console/console.h"
#include "driver/report.h"
#include "files/file_error.h"
#include "files/game_files.h"

namespace zp {
namespace {

// A file copied from a machine in another time zone, or a clock a little
// off, puts a file's time somewhat ahead of ours; a clock gone back to a
// flat battery's date puts it years ahead.
constexpr std::time_t tolerated_seconds = 86400;

// Room for any year a 64-bit time gives localtime_r.
constexpr std::size_t date_bytes = 32;

struct ahead_file {
  char name[file_name_bytes];
  std::time_t changed;
};

void local_date(std::time_t moment, char (&text)[date_bytes]) {
  std::tm local = {};
  if (localtime_r(&moment, &local) == nullptr ||
      std::strftime(text, sizeof text, "%Y-%m-%d", &local) == 0) {
    text[0] = '?';
    text[1] = '\0';
  }
}

// Taken apart as unsigned, the difference cannot overflow whatever times the
// file system stores.
bool more_than_tolerated_ahead(std::time_t changed, std::time_t now) {
  return changed > now && static_cast<std::uint64_t>(changed) - static_cast<std::uint64_t>(now) >
                              static_cast<std::uint64_t>(tolerated_seconds);
}

void report_clock_behind(std::time_t now, const ahead_file* ahead, std::size_t count,
                         bool archive_ahead) {
  char date[date_bytes];
  local_date(now, date);
  output_around("Error: the system clock (", date, ") is behind ");
  for (std::size_t i = 0; i < count; ++i) {
    local_date(ahead[i].changed, date);
    output_around(i == 0 ? "" : ", ", ahead[i].name, " (changed ");
    output_around("", date, ")");
  }
  // An archive made at that time holds this month's players, whom a touch
  // would let the next purge drop.
  output_around(archive_ahead ? "; set the clock, or run zp_bull --restore first if a purge ran at "
                                "that time, then touch "
                              : "; set the clock, or touch ",
                ahead[0].name, "");
  for (std::size_t i = 1; i < count; ++i) {
    output_around(" ", ahead[i].name, "");
  }
  output_text(count == 1 ? " if it is right\n" : " if they are right\n");
}

}  // namespace

bool clock_check_stops_the_run(game_directory& directory) {
  const std::time_t now = std::time(nullptr);
  if (now == static_cast<std::time_t>(-1)) {
    output_text("Error reading the system date\n");
    return true;
  }
  ahead_file ahead[3];
  std::size_t count = 0;
  const char* const archive = archive_name_for(directory, player_file_name);
  bool archive_ahead = false;
  for (const char* wanted : {player_file_name, alltime_file_name, archive}) {
    ahead_file& file = ahead[count];
    file_error error = {};
    // Only a file that is not there is left to the step that reads it: one
    // whose time is unknown may be the one a wrong clock would purge by.
    if (!find_game_file(directory, wanted, file.name, error)) {
      report(error);
      return true;
    }
    if (file.name[0] == '\0') {
      continue;
    }
    struct stat status;
    if (lstat(file.name, &status) != 0) {
      if (errno == ENOENT) {
        continue;
      }
      fail(error, "reading", file.name, errno);
      report(error);
      return true;
    }
    if (more_than_tolerated_ahead(status.st_mtim.tv_sec, now)) {
      file.changed = status.st_mtim.tv_sec;
      archive_ahead = wanted == archive;
      ++count;
    }
  }
  if (count == 0) {
    return false;
  }
  report_clock_behind(now, ahead, count, archive_ahead);
  return true;
}

}  // namespace zp
