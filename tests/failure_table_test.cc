// Every way a file of a run can be missing, broken or unusable, one row each:
// what the operator reads on standard output, the exit status, and that no
// player record of the month and no all-time record is lost on the way.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "tests/process.h"

namespace {

using zp_test::alltime_bytes;
using zp_test::configuration;
using zp_test::file_exists;
using zp_test::player_bytes;
using zp_test::read_file;
using zp_test::run_request;
using zp_test::run_result;
using zp_test::scratch_directory;
using zp_test::write_file;

constexpr int run_month = 5;
const char* const test_date = "ZP_BULL_TEST_DATE=2024-05-15";
constexpr std::size_t record_size = 40;
constexpr std::size_t record_month_offset = 34;

const std::string banner_output = "\n\n\n\n";
const std::string colour_reset = "\033[00;37m\n";

// The one line that reports a failed score file, or a bulletin that could
// not be written.
std::string error_line(const char* action, const char* file, int code) {
  return std::string("Error ") + action + " " + file + ": " + std::strerror(code) + "\n";
}

// A bulletin that cannot be opened or created, with the path as configured.
std::string open_failure(const std::string& path, const std::string& reason) {
  return "Error opening bulletins to write: " + path + ": " + reason + "\n";
}

// Standard output when the run stops at the configuration, and when it goes
// on to the end, whatever it had to report on the way.
std::string stopped(const std::string& message) {
  return banner_output + message;
}
std::string ran_through(const std::string& messages) {
  return banner_output + messages + colour_reset;
}

std::string writing_line(const std::string& path, const std::string& kind) {
  return "                              Writing: " + path + "  ( " + kind + " )\n\r";
}

const std::string output_lost =
    std::string("zp_bull: standard output: ") + std::strerror(EPIPE) + "\n";

// A folder whose name retitles an xterm when shown raw; a path through it
// and back out still names a file of the game directory.
const std::string osc_folder = "\033]2;OWNED\a";
const std::string osc_shown = "?]2;OWNED?";

// The holder's name keeps the end of an earlier, longer name after its NUL;
// a new holder overwrites only the front of it.
const std::string old_alltime = alltime_bytes(std::string("Old Timer\0xyz", 13), 250);
const std::string raised_alltime = alltime_bytes(std::string("cyd\0Timer\0xyz", 13), 300);

// Two players of the month, with bytes the program never reads; an April
// player with the best score, who must not reach the all-time record; and
// one of no month at all.
std::string month_and_others() {
  return player_bytes("ann", run_month, 120, 0x1234) + player_bytes("bob", 4, 900) +
         player_bytes("cyd", run_month, 300, 0xBEEF) + player_bytes("dee", 13, 50);
}

// The whole records of the run's month, byte for byte and in order: what
// player.dat must hold after a purge.
std::optional<std::string> month_records(const std::optional<std::string>& players) {
  if (!players) {
    return players;
  }
  std::string kept;
  for (std::size_t at = 0; at + record_size <= players->size(); at += record_size) {
    const auto low = static_cast<unsigned char>((*players)[at + record_month_offset]);
    const auto high = static_cast<unsigned char>((*players)[at + record_month_offset + 1]);
    if ((low | high << 8) == run_month) {
      kept += players->substr(at, record_size);
    }
  }
  return kept;
}

// What the purge archives: the whole records of other months, in order; a
// part record is only cut off.
std::string dropped_records(const std::string& players) {
  std::string dropped;
  for (std::size_t at = 0; at + record_size <= players.size(); at += record_size) {
    const std::string record = players.substr(at, record_size);
    if (month_records(record) != record) {
      dropped += record;
    }
  }
  return dropped;
}

void set_mode(const std::string& path, mode_t mode) {
  if (chmod(path.c_str(), mode) != 0) {
    throw std::runtime_error("chmod " + path);
  }
}

// The bytes of a regular file, even one whose permissions a row took away;
// nothing for anything else.
std::optional<std::string> bytes_of(const std::string& path) {
  struct stat status;
  if (lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
    return std::nullopt;
  }
  if (access(path.c_str(), R_OK) == 0) {
    return read_file(path);
  }
  set_mode(path, (status.st_mode & 07777) | S_IRUSR);
  std::string bytes = read_file(path);
  set_mode(path, status.st_mode & 07777);
  return bytes;
}

// Every layout starts with the title's indent, which no stand-in file does.
// A link at the bulletin's path is followed, as the program follows it.
bool holds_a_bulletin(const std::string& path) {
  std::error_code missing;
  const std::optional<std::string> bytes =
      bytes_of(std::filesystem::canonical(path, missing).string());
  return bytes && !bytes->empty() && (*bytes)[0] == ' ';
}

void make_fifo(const std::string& path) {
  std::filesystem::remove(path);
  if (mkfifo(path.c_str(), 0644) != 0) {
    throw std::runtime_error("mkfifo " + path);
  }
}

void replace_with_directory(const std::string& path) {
  std::filesystem::remove(path);
  std::filesystem::create_directory(path);
}

enum class players_left {
  as_they_were,  // byte for byte, other months too (or still absent)
  purged,        // exactly the month's whole records
};

enum class bulletins_written { none, main_only, plain_only, both };

// A channel whose reader has gone before the run starts.
enum class closed_pipe { none, console, output };

struct failure_case {
  const char* name;
  // Breaks the game directory, which starts as a good one: configuration,
  // player.dat of month_and_others(), zp_bull.dat of old_alltime.
  void (*make_fault)(const scratch_directory& game);
  long long file_size_limit;  // bytes any one file may grow to; -1 for none
  std::string output;         // standard output, exactly
  int status;
  players_left players;
  std::optional<std::string> alltime;  // zp_bull.dat afterwards; nothing: as it was
  bulletins_written bulletins;         // zp_bull.ans and zp_bull.txt, each whole
  bool needs_permissions;              // the fault is a permission bit
  closed_pipe closed = closed_pipe::none;
  std::string console_end{};  // the console's last bytes; empty: not looked at
  // A leftover player.bak or zp_bull.tmp is still there afterwards; any other
  // leftover is removed by every run.
  bool leftovers_stay = false;
};

// A file the run must never disclose, as a run as root could read it.
void link_to_a_private_file(const scratch_directory& game, const std::string& name) {
  write_file(game.file("private"), alltime_bytes("root:$6$SECRETSALT$hash", 1) + "secret");
  set_mode(game.file("private"), 0600);
  std::filesystem::remove(game.file(name));
  std::filesystem::create_symlink("private", game.file(name));
}

const failure_case failure_cases[] = {
    {"configuration_missing",
     [](const scratch_directory& game) { std::filesystem::remove(game.file("zarko.cfg")); }, -1,
     stopped("zarko.cfg does not exist in this directory"), 1, players_left::as_they_were,
     std::nullopt, bulletins_written::none, false},
    {"configuration_is_a_directory",
     [](const scratch_directory& game) { replace_with_directory(game.file("zarko.cfg")); }, -1,
     stopped("Error opening zarko.cfg for reading"), 1, players_left::as_they_were, std::nullopt,
     bulletins_written::none, false},
    {"configuration_unreadable",
     [](const scratch_directory& game) { set_mode(game.file("zarko.cfg"), 0); }, -1,
     stopped("Error opening zarko.cfg for reading"), 1, players_left::as_they_were, std::nullopt,
     bulletins_written::none, true},
    // Line 7 is not there, so the main bulletin has no path to be created at.
    {"configuration_of_six_lines",
     [](const scratch_directory& game) {
       write_file(game.file("zarko.cfg"), "1\r\n2\r\n3\r\n4\r\n5\r\nANSI\r\n");
     },
     -1, ran_through(open_failure("", std::strerror(ENOENT))), 0, players_left::purged, raised_alltime,
     bulletins_written::none, false},
    {"configuration_of_seven_lines",
     [](const scratch_directory& game) {
       write_file(game.file("zarko.cfg"), "1\r\n2\r\n3\r\n4\r\n5\r\nANSI\r\nzp_bull.ans");
     },
     -1, ran_through(""), 0, players_left::purged, raised_alltime, bulletins_written::main_only,
     false},
    // Binary bytes with no line feed and no end-of-file mark are all line 1.
    {"configuration_of_binary_garbage",
     [](const scratch_directory& game) {
       std::string garbage;
       unsigned state = 12345;
       while (garbage.size() < 4096) {
         state = state * 1103515245u + 12345u;
         const auto byte = static_cast<char>(state >> 24);
         if (byte != '\n' && byte != '\x1A') {
           garbage += byte;
         }
       }
       write_file(game.file("zarko.cfg"), garbage);
     },
     -1, ran_through(open_failure("", std::strerror(ENOENT))), 0, players_left::purged, raised_alltime,
     bulletins_written::none, false},

    {"player_file_missing",
     [](const scratch_directory& game) { std::filesystem::remove(game.file("player.dat")); }, -1,
     ran_through(""), 0, players_left::as_they_were, std::nullopt, bulletins_written::both, false},
    {"player_file_unreadable",
     [](const scratch_directory& game) { set_mode(game.file("player.dat"), 0); }, -1,
     ran_through(error_line("reading", "player.dat", EACCES)), 1, players_left::as_they_were,
     std::nullopt, bulletins_written::none, true},
    {"player_file_is_a_directory",
     [](const scratch_directory& game) { replace_with_directory(game.file("player.dat")); }, -1,
     ran_through(error_line("reading", "player.dat", EISDIR)), 1, players_left::as_they_were,
     std::nullopt, bulletins_written::none, false},
    {"player_file_ends_in_a_part_record",
     [](const scratch_directory& game) {
       write_file(game.file("player.dat"), month_and_others() + std::string("ann\0\x05", 5));
     },
     -1, ran_through(""), 0, players_left::purged, raised_alltime, bulletins_written::both, false},
    {"player_file_empty",
     [](const scratch_directory& game) { write_file(game.file("player.dat"), ""); }, -1,
     ran_through(""), 0, players_left::purged, std::nullopt, bulletins_written::both, false},

    // Reading the all-time record comes after the purge, which has been done.
    {"alltime_file_is_a_directory",
     [](const scratch_directory& game) { replace_with_directory(game.file("zp_bull.dat")); }, -1,
     ran_through(error_line("reading", "zp_bull.dat", EISDIR)), 1, players_left::purged,
     std::nullopt, bulletins_written::none, false},
    {"alltime_file_unreadable",
     [](const scratch_directory& game) { set_mode(game.file("zp_bull.dat"), 0); }, -1,
     ran_through(error_line("reading", "zp_bull.dat", EACCES)), 1, players_left::purged,
     std::nullopt, bulletins_written::none, true},
    {"alltime_file_empty",
     [](const scratch_directory& game) { write_file(game.file("zp_bull.dat"), ""); }, -1,
     ran_through(""), 0, players_left::purged, alltime_bytes("cyd", 300), bulletins_written::both,
     false},
    {"alltime_file_short",
     [](const scratch_directory& game) {
       write_file(game.file("zp_bull.dat"), old_alltime.substr(0, 20));
     },
     -1, ran_through(""), 0, players_left::purged, raised_alltime, bulletins_written::both, false},
    // A record above the month's best stays, and the file is cut back to 32 bytes.
    {"alltime_file_long",
     [](const scratch_directory& game) {
       write_file(game.file("zp_bull.dat"),
                  alltime_bytes(std::string("Old Timer\0xyz", 13), 1000) + "trailing");
     },
     -1, ran_through(""), 0, players_left::purged,
     alltime_bytes(std::string("Old Timer\0xyz", 13), 1000), bulletins_written::both, false},

    {"player_backup_is_a_directory",
     [](const scratch_directory& game) {
       std::filesystem::create_directory(game.file("player.bak"));
     },
     -1, ran_through(error_line("creating", "player.bak", EISDIR)), 1, players_left::as_they_were,
     std::nullopt, bulletins_written::none, false, closed_pipe::none, "", true},
    // Followed, the link would put the player records over the all-time
    // record; a leftover that leads to any game file stops the run untouched.
    {"player_backup_is_a_link_to_the_alltime_file",
     [](const scratch_directory& game) {
       std::filesystem::create_symlink("zp_bull.dat", game.file("player.bak"));
     },
     -1, ran_through("Error creating player.bak: it is the same file as zp_bull.dat\n"), 1,
     players_left::as_they_were, std::nullopt, bulletins_written::none, false, closed_pipe::none,
     "", true},
    // Written, either would empty player.dat itself.
    {"player_backup_is_a_hard_link_to_the_player_file",
     [](const scratch_directory& game) {
       std::filesystem::create_hard_link(game.file("player.dat"), game.file("player.bak"));
     },
     -1,
     ran_through("Error creating player.bak: it is the same file as player.dat\n"), 1,
     players_left::as_they_were, std::nullopt, bulletins_written::none, false, closed_pipe::none, "", true},
    {"player_file_is_a_link_to_the_backup",
     [](const scratch_directory& game) {
       std::filesystem::rename(game.file("player.dat"), game.file("player.bak"));
       std::filesystem::create_symlink("player.bak", game.file("player.dat"));
     },
     -1,
     ran_through("Error creating player.bak: it is the same file as player.dat\n"), 1,
     players_left::as_they_were, std::nullopt, bulletins_written::none, false, closed_pipe::none, "", true},
    // A run killed while it wrote one leaves it read-only to its own user.
    {"player_backup_left_read_only",
     [](const scratch_directory& game) {
       write_file(game.file("player.bak"), "half a purge");
       set_mode(game.file("player.bak"), 0444);
     },
     -1, ran_through(""), 0, players_left::purged, raised_alltime, bulletins_written::both, true},
    {"game_directory_read_only", [](const scratch_directory& game) { set_mode(game.path(), 0555); },
     -1, ran_through(error_line("creating", "player.bak", EACCES)), 1, players_left::as_they_were,
     std::nullopt, bulletins_written::none, true},
    // With nothing to purge and no new high score there is nothing to write
    // in the game's directory; the bulletins are files there that may be.
    {"game_directory_read_only_with_nothing_to_change",
     [](const scratch_directory& game) {
       write_file(game.file("player.dat"),
                  player_bytes("ann", run_month, 120) + player_bytes("cyd", run_month, 300));
       write_file(game.file("zp_bull.dat"), raised_alltime);
       write_file(game.file("zp_bull.ans"), "last night's\r\n");
       write_file(game.file("zp_bull.txt"), "last night's\r\n");
       set_mode(game.path(), 0555);
     },
     -1, ran_through(""), 0, players_left::as_they_were, std::nullopt, bulletins_written::both,
     true},
    // The record cannot be saved, but the bulletins can still be written.
    {"alltime_temporary_is_a_directory",
     [](const scratch_directory& game) {
       std::filesystem::create_directory(game.file("zp_bull.tmp"));
     },
     -1, ran_through(error_line("creating", "zp_bull.tmp", EISDIR)), 1, players_left::purged,
     std::nullopt, bulletins_written::both, false, closed_pipe::none, "", true},
    {"alltime_temporary_is_a_hard_link_to_the_alltime_file",
     [](const scratch_directory& game) {
       std::filesystem::create_hard_link(game.file("zp_bull.dat"), game.file("zp_bull.tmp"));
     },
     -1, ran_through("Error creating zp_bull.tmp: it is the same file as zp_bull.dat\n"), 1,
     players_left::purged, std::nullopt, bulletins_written::both, false, closed_pipe::none, "", true},

    // Nothing at a game file's name is followed or waited on: a run as root
    // over a directory others can write must not disclose another file.
    {"player_file_is_a_symbolic_link",
     [](const scratch_directory& game) { link_to_a_private_file(game, "player.dat"); }, -1,
     ran_through("Error reading player.dat: is a symbolic link\n"), 1,
     players_left::as_they_were, std::nullopt, bulletins_written::none, false},
    {"player_file_is_a_fifo", [](const scratch_directory& game) { make_fifo(game.file("player.dat")); },
     -1, ran_through("Error reading player.dat: is not a regular file\n"), 1,
     players_left::as_they_were, std::nullopt, bulletins_written::none, false},
    {"alltime_file_is_a_symbolic_link",
     [](const scratch_directory& game) { link_to_a_private_file(game, "zp_bull.dat"); }, -1,
     ran_through("Error reading zp_bull.dat: is a symbolic link\n"), 1, players_left::purged,
     std::nullopt, bulletins_written::none, false},
    {"alltime_file_is_a_fifo",
     [](const scratch_directory& game) { make_fifo(game.file("zp_bull.dat")); }, -1,
     ran_through("Error reading zp_bull.dat: is not a regular file\n"), 1, players_left::purged,
     std::nullopt, bulletins_written::none, false},
    {"archive_is_a_symbolic_link",
     [](const scratch_directory& game) { link_to_a_private_file(game, "player.old"); }, -1,
     ran_through("Error writing player.old: is a symbolic link\n"), 1,
     players_left::as_they_were, std::nullopt, bulletins_written::none, false},

    {"main_bulletin_folder_missing",
     [](const scratch_directory& game) {
       write_file(game.file("zarko.cfg"),
                  configuration("ANSI", "missing/zp_bull.ans", "zp_bull.txt"));
     },
     -1, ran_through(open_failure("missing/zp_bull.ans", std::strerror(ENOENT))), 0, players_left::purged, raised_alltime,
     bulletins_written::plain_only, false},
    {"main_bulletin_is_a_directory",
     [](const scratch_directory& game) {
       std::filesystem::create_directory(game.file("zp_bull.ans"));
     },
     -1, ran_through(open_failure("zp_bull.ans", std::strerror(EISDIR))), 0, players_left::purged, raised_alltime,
     bulletins_written::plain_only, false},
    {"main_bulletin_read_only",
     [](const scratch_directory& game) {
       write_file(game.file("zp_bull.ans"), "last month's\r\n");
       set_mode(game.file("zp_bull.ans"), 0444);
     },
     -1, ran_through(open_failure("zp_bull.ans", std::strerror(EACCES))), 0, players_left::purged, raised_alltime,
     bulletins_written::plain_only, true},
    // A sysop may link a bulletin into the BBS's text folder.
    {"main_bulletin_is_a_link_to_a_file",
     [](const scratch_directory& game) {
       write_file(game.file("linked.ans"), "last month's\r\n");
       std::filesystem::create_symlink("linked.ans", game.file("zp_bull.ans"));
     },
     -1, ran_through(""), 0, players_left::purged, raised_alltime, bulletins_written::both, false},
    // Opened for writing, a FIFO would wait for a reader for ever.
    {"main_bulletin_is_a_link_to_a_fifo",
     [](const scratch_directory& game) {
       make_fifo(game.file("fifo"));
       std::filesystem::create_symlink("fifo", game.file("zp_bull.ans"));
     },
     -1, ran_through(open_failure("zp_bull.ans", "is not a regular file")), 0, players_left::purged, raised_alltime,
     bulletins_written::plain_only, false},
    // Followed one link at a time, a loop still ends where the kernel's would.
    {"main_bulletin_is_a_link_loop",
     [](const scratch_directory& game) {
       std::filesystem::create_symlink("zp_bull.ans", game.file("zp_bull.ans"));
     },
     -1, ran_through(open_failure("zp_bull.ans", std::strerror(ELOOP))), 0, players_left::purged,
     raised_alltime, bulletins_written::plain_only, false},
    {"plain_bulletin_is_a_fifo",
     [](const scratch_directory& game) { make_fifo(game.file("zp_bull.txt")); }, -1,
     ran_through(open_failure("zp_bull.txt", "is not a regular file")), 0, players_left::purged, raised_alltime,
     bulletins_written::main_only, false},
    // Both paths go through osc_folder and back; the ANSI bulletin does not
    // fit under the file-size limit, so that a message names its path.
    {"control_bytes_in_kind_and_paths",
     [](const scratch_directory& game) {
       std::filesystem::create_directory(game.file(osc_folder));
       write_file(game.file("zarko.cfg"),
                  configuration("ansi\033[5m", osc_folder + "/../zp_bull.ans",
                                osc_folder + "/../zp_bull.txt"));
     },
     600, ran_through(error_line("writing", (osc_shown + "/../zp_bull.ans").c_str(), EFBIG)), 0,
     players_left::purged, raised_alltime, bulletins_written::plain_only, false, closed_pipe::none,
     writing_line(osc_shown + "/../zp_bull.ans", "ANSI?[5M") +
         writing_line(osc_shown + "/../zp_bull.txt", "MONO")},
    {"plain_bulletin_folder_missing",
     [](const scratch_directory& game) {
       write_file(game.file("zarko.cfg"),
                  configuration("ANSI", "zp_bull.ans", "missing/zp_bull.txt"));
     },
     -1, ran_through(open_failure("missing/zp_bull.txt", std::strerror(ENOENT))), 0, players_left::purged, raised_alltime,
     bulletins_written::main_only, false},

    // The disk fills at each write in turn. player.bak is 80 bytes, the
    // all-time record 32, the ANSI bulletin 701 and the plain one 488.
    {"disk_full_at_player_backup", [](const scratch_directory&) {}, 60,
     ran_through(error_line("writing", "player.bak", EFBIG)), 1, players_left::as_they_were,
     std::nullopt, bulletins_written::none, false},
    // With no player, nothing is purged; the short record is written anew.
    {"disk_full_at_alltime_temporary",
     [](const scratch_directory& game) {
       write_file(game.file("player.dat"), "");
       write_file(game.file("zp_bull.dat"), old_alltime.substr(0, 31));
     },
     16,
     ran_through(error_line("writing", "zp_bull.tmp", EFBIG) +
                 error_line("writing", "zp_bull.ans", EFBIG) +
                 error_line("writing", "zp_bull.txt", EFBIG)),
     1, players_left::purged, std::nullopt, bulletins_written::none, false},
    {"disk_full_at_main_bulletin", [](const scratch_directory&) {}, 600,
     ran_through(error_line("writing", "zp_bull.ans", EFBIG)), 0, players_left::purged,
     raised_alltime, bulletins_written::plain_only, false},
    {"disk_full_at_both_bulletins", [](const scratch_directory&) {}, 300,
     ran_through(error_line("writing", "zp_bull.ans", EFBIG) +
                 error_line("writing", "zp_bull.txt", EFBIG)),
     0, players_left::purged, raised_alltime, bulletins_written::none, false},

    // The console is best effort: a reader gone away stops no step.
    {"console_pipe_closed", [](const scratch_directory&) {}, -1, ran_through(""), 0,
     players_left::purged, raised_alltime, bulletins_written::both, false, closed_pipe::console},
    // Every step is still done; the lost messages are told on standard error.
    {"output_pipe_closed", [](const scratch_directory&) {}, -1, "", 1, players_left::purged,
     raised_alltime, bulletins_written::both, false, closed_pipe::output, output_lost},
};

void PrintTo(const failure_case& c, std::ostream* out) {
  *out << c.name;
}

constexpr uid_t unprivileged_id = 65534;
const char* const setpriv_path = "/usr/bin/setpriv";

// CI runs as root, whom no permission bit stops; there the program runs as
// user and group 65534, from a copy that user can reach whatever the
// checkout's permissions are.
class program_runner {
 public:
  program_runner() : program_(zp_test::dated_program_path()) {
    if (geteuid() != 0 || access(setpriv_path, X_OK) != 0) {
      return;
    }
    const std::string copy = bin_.file("zp_bull_dated");
    std::filesystem::copy_file(program_, copy);
    set_mode(bin_.path(), 0755);
    set_mode(copy, 0755);
    const run_result probe = zp_test::run_program(as_unprivileged(copy, {}, bin_.path(), -1));
    if (probe.status == 1 && probe.out.find("I need the") != std::string::npos) {
      program_ = copy;
      switched_ = true;
    }
  }

  bool permissions_bite() const {
    return geteuid() != 0 || switched_;
  }

  // The unprivileged user must own the game, as the game's own user would.
  void hand_over(const scratch_directory& game) const {
    if (!switched_) {
      return;
    }
    own(game.path());
    for (const auto& entry : std::filesystem::recursive_directory_iterator(game.path())) {
      own(entry.path().string());
    }
  }

  run_result run(const scratch_directory& game, const failure_case& c) const {
    run_request request;
    if (switched_) {
      request = as_unprivileged(program_, {"zarko.cfg"}, game.path(), c.file_size_limit);
    } else {
      request.program = program_;
      request.arguments = {"zarko.cfg"};
      request.directory = game.path();
      request.environment = {test_date};
      request.file_size_limit = c.file_size_limit;
    }
    request.output_closed = c.closed == closed_pipe::output;
    request.console_closed = c.closed == closed_pipe::console;
    return zp_test::run_program(request);
  }

 private:
  static run_request as_unprivileged(const std::string& program,
                                     const std::vector<std::string>& arguments,
                                     const std::string& directory, long long file_size_limit) {
    run_request request;
    request.program = setpriv_path;
    request.arguments = {"--reuid=65534", "--regid=65534", "--clear-groups", "--", program};
    request.arguments.insert(request.arguments.end(), arguments.begin(), arguments.end());
    request.directory = directory;
    request.environment = {test_date};
    request.file_size_limit = file_size_limit;
    return request;
  }

  static void own(const std::string& path) {
    if (lchown(path.c_str(), unprivileged_id, unprivileged_id) != 0) {
      throw std::runtime_error("lchown " + path);
    }
  }

  scratch_directory bin_;
  std::string program_;
  bool switched_ = false;
};

class failure_table : public testing::TestWithParam<failure_case> {};

TEST_P(failure_table, reports_the_failure_and_loses_no_record) {
  const failure_case& c = GetParam();
  const program_runner runner;
  if (c.needs_permissions && !runner.permissions_bite()) {
    GTEST_SKIP() << "running as root, and the program cannot be run as user 65534 here";
  }
  scratch_directory game;
  write_file(game.file("zarko.cfg"), configuration("ANSI", "zp_bull.ans", "zp_bull.txt"));
  write_file(game.file("player.dat"), month_and_others());
  write_file(game.file("zp_bull.dat"), old_alltime);
  c.make_fault(game);
  runner.hand_over(game);
  const std::optional<std::string> players_before = bytes_of(game.file("player.dat"));
  const std::optional<std::string> alltime_before = bytes_of(game.file("zp_bull.dat"));
  const bool backup_there = file_exists(game.file("player.bak"));
  const bool temporary_there = file_exists(game.file("zp_bull.tmp"));

  const run_result result = runner.run(game, c);

  EXPECT_EQ(result.out, c.output) << "console:\n" << result.err;
  EXPECT_EQ(result.status, c.status);
  EXPECT_TRUE(result.err.size() >= c.console_end.size() &&
              result.err.compare(result.err.size() - c.console_end.size(), std::string::npos,
                                 c.console_end) == 0)
      << "console:\n"
      << result.err;
  EXPECT_TRUE(bytes_of(game.file("player.dat")) ==
              (c.players == players_left::purged ? month_records(players_before) : players_before))
      << "player.dat lost or kept the wrong records";
  EXPECT_TRUE(bytes_of(game.file("zp_bull.dat")) == (c.alltime ? c.alltime : alltime_before))
      << "zp_bull.dat is not the record it should be";
  const bool main_wanted =
      c.bulletins == bulletins_written::both || c.bulletins == bulletins_written::main_only;
  const bool plain_wanted =
      c.bulletins == bulletins_written::both || c.bulletins == bulletins_written::plain_only;
  EXPECT_EQ(holds_a_bulletin(game.file("zp_bull.ans")), main_wanted);
  EXPECT_EQ(holds_a_bulletin(game.file("zp_bull.txt")), plain_wanted);
  EXPECT_EQ(file_exists(game.file("player.bak")), backup_there && c.leftovers_stay)
      << "player.bak left behind, or removed when it should stay";
  EXPECT_EQ(file_exists(game.file("zp_bull.tmp")), temporary_there && c.leftovers_stay)
      << "zp_bull.tmp left behind, or removed when it should stay";
  EXPECT_FALSE(file_exists(game.file("player.old.tmp"))) << "player.old.tmp left behind";
  if (c.players == players_left::purged && players_before &&
      month_records(players_before) != players_before) {
    EXPECT_TRUE(bytes_of(game.file("player.old")) == dropped_records(*players_before))
        << "player.old does not hold what the purge dropped";
  }
}

INSTANTIATE_TEST_SUITE_P(files, failure_table, testing::ValuesIn(failure_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
