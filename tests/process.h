// Running the real program in a scratch directory and capturing what it says.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace zp_test {

struct run_result {
  int status = -1;  // exit status, or 128 + signal
  std::string out;  // standard output
  std::string err;  // standard error (the console)
};

struct run_request {
  std::string program;
  std::vector<std::string> arguments;
  std::string directory;
  std::vector<std::string> environment;  // NAME=value added to a clean one
  bool console_on_terminal = false;      // standard error on a pseudo-terminal
  // Largest file the child may write, in bytes; beyond it writes fail with
  // EFBIG, as the program ignores SIGXFSZ. Negative: no limit.
  long long file_size_limit = -1;
  // A pipe whose reading end is closed before the run, as after `| head -c 10`:
  // every write to that channel fails.
  bool output_closed = false;
  bool console_closed = false;
};

/// The words that start `program` with `arguments`. Under an emulator
/// (ZP_BULL_TEST_COMMAND_PREFIX holds its words, split on spaces) they go
/// before the first word that is a program of this build, so that a host
/// tool such as setpriv can start one too; a shell script given the program
/// starts it as "$@", so that it takes those words along.
std::vector<std::string> command_words(const std::string& program,
                                       const std::vector<std::string>& arguments);

/// The words as execve takes them, ending in a null pointer; they point
/// into `words`.
std::vector<char*> pointers_to(std::vector<std::string>& words);

/// True when the programs under test run under an emulator, where tracing
/// them would trace the emulator instead.
bool program_runs_under_emulator();

/// Runs the program (through command_words) to its end; one that stays silent for 30 seconds is
/// taken to hang and is killed (status 137).
run_result run_program(const run_request& request);

/// A fresh directory under the system's temporary folder (or in memory, on
/// /dev/shm where there is one), removed at the end.
class scratch_directory {
 public:
  explicit scratch_directory(bool in_memory = false);
  ~scratch_directory();
  scratch_directory(const scratch_directory&) = delete;
  scratch_directory& operator=(const scratch_directory&) = delete;
  const std::string& path() const {
    return path_;
  }
  std::string file(const std::string& name) const {
    return path_ + "/" + name;
  }

 private:
  std::string path_;
};

void write_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);

/// Every regular file under `root`, by relative path, with its bytes; the
/// run's lock, which stays empty, left out.
std::map<std::string, std::string> regular_files_under(const std::string& root);
bool file_exists(const std::string& path);

/// A 40-byte player record.
std::string player_bytes(const std::string& name, int month, int score, int reserved = 0);

/// The 32 bytes of zp_bull.dat: the name field as given, zero-padded to 30
/// bytes, then the score.
std::string alltime_bytes(const std::string& name_field, int score);

/// A game configuration whose lines 6 to 8 are `kind` and the two paths.
std::string configuration(const std::string& kind, const std::string& main_path,
                          const std::string& plain_path);

/// True where tests may run the program as other accounts: as root, with
/// setpriv.
bool can_run_as_other_accounts();

/// A request to run the dated program as `uid` with the one group `gid`,
/// through setpriv, from a copy in `bin` that every account can reach.
run_request as_account(const scratch_directory& bin, unsigned uid, unsigned gid,
                       const std::vector<std::string>& arguments);

/// The same with the supplementary `groups` (none: no supplementary group).
run_request as_account(const scratch_directory& bin, unsigned uid, unsigned gid,
                       const std::vector<unsigned>& groups,
                       const std::vector<std::string>& arguments);

/// A run of the test build that stops itself at a named step of its own
/// (ZP_BULL_TEST_STOP_AT), for the test to act there and then kill it or let
/// it go on.
struct stop_request {
  stop_request(std::string directory_, std::vector<std::string> arguments_, std::string step_,
               std::vector<std::string> environment_)
      : directory(std::move(directory_)),
        arguments(std::move(arguments_)),
        step(std::move(step_)),
        environment(std::move(environment_)) {}

  std::string directory;
  std::vector<std::string> arguments;
  std::string step;                      // a name the program gives reach_step
  std::vector<std::string> environment;  // NAME=value added to a clean one
  std::string output;                    // a file for standard output and error; empty: /dev/null
  // The kernel's notice that a lease is being broken (SIGIO) blocked, as it
  // is in the moment before it arrives.
  bool lease_notice_blocked = false;
};

class stopped_run {
 public:
  /// Starts the run and waits until it stops at its step or ends.
  explicit stopped_run(const stop_request& request);
  /// Kills a run that has not ended.
  ~stopped_run();
  stopped_run(const stopped_run&) = delete;
  stopped_run& operator=(const stopped_run&) = delete;

  /// Whether it stopped at its step; if not, it ended without reaching it.
  bool stopped() const {
    return stopped_;
  }
  pid_t pid() const {
    return pid_;
  }
  /// Kills it where it stopped, as a crash would; its wait status.
  int kill_there();
  /// Lets it go on, each time it stops, to its end; its wait status.
  int finish();

 private:
  pid_t pid_ = -1;
  bool stopped_ = false;
  bool ended_ = false;
  int status_ = 0;  // the wait status, once ended
};

/// Where the tests find strace.
inline constexpr char strace_program[] = "/usr/bin/strace";

/// Whether strace can trace the programs under test and inject faults into
/// them; if not, `why` says why, for the test to skip. Under an emulator it
/// would trace the emulator. Where the test command promised strace (it names
/// the packages it installed in ZP_BULL_TEST_INSTALLED), a strace missing or
/// unable to inject is also a failure of the calling test.
bool strace_can_trace(std::string& why);

/// Runs the dated program with `arguments` in `directory`, its date set to
/// `date` (YYYY-MM-DD).
run_result run_dated(const std::string& directory, const std::vector<std::string>& arguments,
                     const std::string& date);

/// The program binaries under test.
std::string program_path();
std::string dated_program_path();
std::string source_path(const std::string& relative);

}  // namespace zp_test
