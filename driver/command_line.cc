#include "driver/command_line.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "console/console.h"
#include "driver/run.h"

namespace zp {
namespace {

constexpr const char* usage_text =
    "Usage: zp_bull config-file\n"
    "       zp_bull --restore | --help | --version\n"
    "\n"
    "Run once a day in the game's directory: drops last month's players from\n"
    "player.dat, keeps the all-time high score in zp_bull.dat and writes the\n"
    "month's top ten as bulletins. Three lines of config-file are read:\n"
    "  line 6  the bulletin kind: WILDCAT3 for Wildcat! @-codes, else ANSI\n"
    "  line 7  the path of the main bulletin\n"
    "  line 8  the path of the plain copy, empty for none\n"
    "\n"
    "--restore, in the game's directory while no one plays, puts the players\n"
    "the last purge dropped back into player.dat and removes player.old; it is\n"
    "safe to run again. A player who joined again meanwhile is then there twice.\n"
    "--help prints this text and --version the version. A file of any of these\n"
    "names in the current directory is read as the configuration instead.\n"
    "\n"
    "More in the manual: man zp_bull\n";

// Whatever stat cannot rule out counts as there, so that the run goes on and
// reports it as the configuration it may be.
bool name_is_taken(const char* name) {
  struct stat status;
  return stat(name, &status) == 0 || (errno != ENOENT && errno != ENOTDIR);
}

}  // namespace

bool asks_for_restore(int argc, const char* const* argv) {
  return argc == 2 && std::strcmp(argv[1], "--restore") == 0 && !name_is_taken(argv[1]);
}

bool answer_help_or_version(int argc, const char* const* argv) {
  if (argc != 2) {
    return false;
  }
  const char* word = argv[1];
  const bool help = std::strcmp(word, "--help") == 0;
  if ((!help && std::strcmp(word, "--version") != 0) || name_is_taken(word)) {
    return false;
  }
  if (help) {
    output_text(usage_text);
    return true;
  }
  char version[16];
  program_version(version, sizeof version);
  output_text("zp_bull ");
  output_text(version);
  output_text("\n");
  return true;
}

}  // namespace zp
