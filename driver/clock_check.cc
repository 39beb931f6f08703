#include "driver/clock_check.h"

#include <sys/stat.h>

#include <ctime>
#include <initializer_list>

#include "driver/report.h"
#include "files/file_error.h"
#include "files/game_files.h"

namespace zp {
namespace {

// A file copied from a machine in another time zone, or a clock a little
// off, puts a file's time somewhat ahead of ours; a clock gone back to a
// flat battery's date puts it years ahead.
constexpr std::time_t tolerated_seconds = 86400;

void local_date(std::time_t moment, char (&text)[16]) {
  std::tm local = {};
  if (localtime_r(&moment, &local) == nullptr ||
      std::strftime(text, sizeof text, "%Y-%m-%d", &local) == 0) {
    text[0] = '?';
    text[1] = '\0';
  }
}

}  // namespace

bool clock_is_behind_the_game_files() {
  const std::time_t now = std::time(nullptr);
  for (const char* wanted :
       {player_file_name, alltime_file_name, archive_name_for(player_file_name)}) {
    char found[file_name_bytes];
    file_error ignored;
    struct stat status;
    // A file that cannot be found or looked at is reported, if at all, by
    // the step that reads it.
    if (!find_game_file(wanted, found, ignored) || found[0] == '\0' || lstat(found, &status) != 0 ||
        status.st_mtim.tv_sec - now <= tolerated_seconds) {
      continue;
    }
    char clock_date[16];
    char file_date[16];
    local_date(now, clock_date);
    local_date(status.st_mtim.tv_sec, file_date);
    output_around("Error: the system clock (", clock_date, ") is behind ");
    output_around("", found, " (changed ");
    output_around("", file_date, "); set the clock, or touch ");
    output_around("", found, " if it is right\n");
    return true;
  }
  return false;
}

}  // namespace zp
