// What the words after the program's name ask for.
#pragma once

namespace zp {

enum class command_kind {
  run,             // the nightly run
  dry_run,         // the nightly run's checks, saying what it would do
  json,            // the standings after tonight, as JSON
  restore,         // --restore
  help,            // --help
  version,         // --version
  unknown_option,  // a word that looks like an option and is none this run takes
  both_modes,      // --dry-run and --json together
  restore_beside,  // --restore with another argument
  no_file_named,   // --last-month without a file name after it
};

struct command {
  command_kind kind;
  const char* configuration;  // nullptr when none was named
  const char* refused;        // the word refused, for unknown_option
  const char* last_month;     // --last-month's file, nullptr when not asked
};

/// Reads the arguments. A lone word that names a file in the current
/// directory is the configuration whatever it looks like; beside another
/// argument a word beginning with `-` is an option, until `--`.
command read_command_line(int argc, const char* const* argv);

/// The usage text for --help.
const char* usage_text();

}  // namespace zp
