// Running the real program in a scratch directory and capturing what it says.
#pragma once

#include <map>
#include <string>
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

/// Runs the dated program with `arguments` in `directory`, its date set to
/// `date` (YYYY-MM-DD).
run_result run_dated(const std::string& directory, const std::vector<std::string>& arguments,
                     const std::string& date);

/// The program binaries under test.
std::string program_path();
std::string dated_program_path();
std::string source_path(const std::string& relative);

}  // namespace zp_test
