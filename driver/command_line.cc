/*
 * Turns the program's arguments into one command value. A lone word goes to read_lone_word, where
 * an existing file of that name wins over an option's meaning; two or more words are scanned in
 * read_command_line. The scan only gathers what it meets, and a chain of tests at the end settles
 * on a single kind. The words in the result point into argv and are not copied.
 */
#include "driver/command_line.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace zp {
namespace {

// The literals join into one string, so each line carries its own line feed. The option names are
// spelled again in the tests below, and a change to one belongs in both.
constexpr const char* usage =
    "Usage: zp_bull [--dry-run | --json] [--last-month file] config-file\n"
    "       zp_bull --restore | -h, --help | --version\n"
    "\n"
    "Run once a day in the game's directory: drops last month's players from\n"
    "player.dat, keeps the all-time high score in zp_bull.dat and writes the\n"
    "month's top ten as bulletins. Three lines of config-file are read:\n"
    "  line 6  the bulletin kind: WILDCAT3 for Wildcat! @-codes, else ANSI\n"
    "  line 7  the path of the main bulletin\n"
    "  line 8  the path of the plain copy, empty for none\n"
    "Lines 7 and 8 are Linux paths of two different files; neither ends in a\n"
    "blank.\n"
    "\n"
    "-n, --dry-run  checks what tonight's run would do and says so, one fact\n"
    "               a line (how line 6 was read among them), changing nothing\n"
    "--json         prints the standings after tonight as one JSON object,\n"
    "               changing nothing\n"
    "--last-month file\n"
    "               also writes last month's final standings, from player.old,\n"
    "               as a bulletin of line 6's kind to file\n"
    "Either may stand before or after config-file; further arguments that do\n"
    "not begin with - are ignored, and any other that does is refused.\n"
    "\n"
    "--restore, alone, in the game's directory while no one plays, puts the\n"
    "players the last purge dropped back into player.dat and removes player.old;\n"
    "it is safe to run again. A player who joined again meanwhile is then there\n"
    "twice.\n"
    "--help (or -h) prints this text and --version the version. A file of any\n"
    "of these names in the current directory, given alone, is read as the\n"
    "configuration instead.\n"
    "\n"
    "More in the manual: man zp_bull\n";

// Whatever stat cannot rule out counts as there, so that the run goes on and
// reports it as the configuration it may be.
bool name_is_taken(const char* name) {
  struct stat status;
  // A link whose target is missing counts as free, as stat follows it; a folder that may not be
  // searched gives EACCES and counts as taken.
  return stat(name, &status) == 0 || (errno != ENOENT && errno != ENOTDIR);
}

bool is(const char* word, const char* option) {
  return std::strcmp(word, option) == 0;
}

// Here run also means "not a mode word", and both callers read it so.
command_kind mode_named(const char* word) {
  if (is(word, "--dry-run") || is(word, "-n")) {
    return command_kind::dry_run;
  }
  return is(word, "--json") ? command_kind::json : command_kind::run;
}

// A lone "-" is a plain word, but "--" passes as an option, so callers test for "--" first.
bool looks_like_option(const char* word) {
  return word[0] == '-' && word[1] != '\0';
}

command read_lone_word(const char* word) {
  // Only an option's word can stand for something else than a file.
  if (word[0] != '-' || name_is_taken(word)) {
    return {command_kind::run, word, nullptr, nullptr};
  }
  if (is(word, "--help") || is(word, "-h")) {
    return {command_kind::help, nullptr, nullptr, nullptr};
  }
  if (is(word, "--version")) {
    return {command_kind::version, nullptr, nullptr, nullptr};
  }
  if (is(word, "--restore")) {
    return {command_kind::restore, nullptr, nullptr, nullptr};
  }
  if (is(word, "--last-month")) {
    // Standing alone, it can have no file name after it.
    return {command_kind::no_file_named, nullptr, nullptr, nullptr};
  }
  if (is(word, "--")) {
    return {command_kind::run, nullptr, nullptr, nullptr};
  }
  const command_kind mode = mode_named(word);
  if (mode != command_kind::run) {
    // The mode is kept although no configuration was named; the null pointer tells the caller so.
    return {mode, nullptr, nullptr, nullptr};
  }
  if (looks_like_option(word)) {
    return {command_kind::unknown_option, nullptr, word, nullptr};
  }
  // Only a lone "-" that names no file gets this far.
  return {command_kind::run, word, nullptr, nullptr};
}

}  // namespace

command read_command_line(int argc, const char* const* argv) {
  if (argc < 2) {
    return {command_kind::run, nullptr, nullptr, nullptr};
  }
  if (argc == 2) {
    return read_lone_word(argv[1]);
  }
  command result = {command_kind::run, nullptr, nullptr, nullptr};
  // Gathered as flags because a later word can still change the outcome.
  bool no_file_named = false;
  bool dry_run = false;
  bool json = false;
  bool restore = false;
  bool options_ended = false;
  for (int i = 1; i < argc; ++i) {
    const char* word = argv[i];
    if (!options_ended && is(word, "--")) {
      // Only the first "--" is dropped: "-- -n" makes "-n" the configuration, and a second "--"
      // would be a plain word too.
      options_ended = true;
      continue;
    }
    if (options_ended || !looks_like_option(word)) {
      if (result.configuration == nullptr) {
        result.configuration = word;
      }
      continue;
    }
    if (is(word, "--last-month")) {
      // A value that looks like an option is one forgotten.
      if (i + 1 < argc && argv[i + 1][0] != '-') {
        // Stepping over the value keeps it from being taken as the configuration: "--last-month
        // old.txt zp.cfg" gives old.txt here and zp.cfg there. Given twice, the last file counts.
        result.last_month = argv[++i];
      } else {
        // The next word is not consumed, so in "--last-month -n zp.cfg" the -n is still read as an
        // option.
        no_file_named = true;
      }
      continue;
    }
    restore = restore || is(word, "--restore");
    const command_kind mode = mode_named(word);
    dry_run = dry_run || mode == command_kind::dry_run;
    json = json || mode == command_kind::json;
    // A mistyped option must not purge, so only words known to make a run
    // do less are taken; --restore and the questions stand alone.
    if (mode == command_kind::run && result.refused == nullptr) {
      // The first such word is kept for the message. --help, --version and --restore land here too
      // when other words stand beside them.
      result.refused = word;
    }
  }
  // --restore is no mistyped option: what it needs is to stand alone.
  if (restore) {
    // Tested first, because --restore may also have been stored as the refused word above.
    result.kind = command_kind::restore_beside;
  } else if (no_file_named) {
    result.kind = command_kind::no_file_named;
  } else if (result.refused != nullptr) {
    // Comes before the modes: "--dry-run --jsn zp.cfg" is refused for "--jsn" and does not become
    // a dry run.
    result.kind = command_kind::unknown_option;
  } else if (dry_run && json) {
    // Must precede the single modes, or --dry-run would silently win over --json. When no test
    // holds, the kind stays run.
    result.kind = command_kind::both_modes;
  } else if (dry_run) {
    result.kind = command_kind::dry_run;
  } else if (json) {
    result.kind = command_kind::json;
  }
  return result;
}

const char* usage_text() {
  return usage;
}

}  // namespace zp
