/*
 * Runs the program under test as a child process and makes and reads the files that the tests give
 * it. A test fills in a run_request, by hand or through as_account or run_dated, and run_program
 * returns both output streams and an exit status. stopped_run instead holds a child that stops
 * itself at a named step, until the test kills it or lets it finish. Both build their command
 * through command_words, which puts an emulator in front when one is configured. The remaining
 * helpers write records in their byte layout and find out what the machine allows.
 */
#include "tests/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace zp_test {
namespace {

// A run of the test fixtures takes well under a second, but one that waits
// for the game to let go of player.dat is silent for 10 seconds.
constexpr int silence_limit_ms = 30000;

// Reads to the end of the stream. An error ends it too, so a descriptor of -1, as run_program uses
// for a closed end, returns at once.
void drain(int fd, std::string& into) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return;
    }
    into.append(buffer, static_cast<std::size_t>(n));
  }
}

// Splits the variable at white space, with no regard for quotes. Unset or blank gives an empty
// list, which means that programs run natively.
std::vector<std::string> command_prefix() {
  std::vector<std::string> words;
  const char* text = std::getenv("ZP_BULL_TEST_COMMAND_PREFIX");
  std::istringstream split(text != nullptr ? text : "");
  for (std::string word; split >> word;) {
    words.push_back(word);
  }
  return words;
}

// The ELF identification and machine of a file: what tells a program of
// this build (for the emulated machine) from one of the host.
std::string elf_machine(const std::string& path) {
  // 20 bytes reach just past e_machine, at offsets 18 and 19. A shorter file, or one without the
  // ELF magic, gives an empty string.
  char header[20];
  std::ifstream file(path, std::ios::binary);
  if (!file.read(header, sizeof header) || std::memcmp(header, "\177ELF", 4) != 0) {
    return "";
  }
  // Class and byte order, then e_machine.
  return std::string(header + 4, 2) + std::string(header + 18, 2);
}

}  // namespace

// Puts the prefix before the first word that is a path to a program of the tested build's machine.
// For "/usr/bin/setpriv ... -- /tmp/x/zp_bull_dated" with a host setpriv, that is the last path,
// so setpriv runs natively and only the program is emulated. Words without a slash are not opened.
std::vector<std::string> command_words(const std::string& program,
                                       const std::vector<std::string>& arguments) {
  std::vector<std::string> words{program};
  words.insert(words.end(), arguments.begin(), arguments.end());
  const std::vector<std::string> prefix = command_prefix();
  if (prefix.empty()) {
    return words;
  }
  const std::string built = elf_machine(program_path());
  for (auto word = words.begin(); word != words.end(); ++word) {
    if (word->find('/') != std::string::npos && elf_machine(*word) == built) {
      // insert invalidates the iterator, so the loop must end here; it also keeps the prefix from
      // going in twice.
      words.insert(word, prefix.begin(), prefix.end());
      break;
    }
  }
  return words;
}

// The pointers lead into the strings of words, which must stay alive and unchanged until execve
// has used them. The closing null pointer is the end mark that execve needs.
std::vector<char*> pointers_to(std::vector<std::string>& words) {
  std::vector<char*> pointers;
  for (std::string& word : words) {
    pointers.push_back(word.data());
  }
  pointers.push_back(nullptr);
  return pointers;
}

bool program_runs_under_emulator() {
  return !command_prefix().empty();
}

// The child gets /dev/null as input and the two write ends as output and error, while the parent
// reads both at once so that neither can fill up and block the child. The status returned is the
// exit code, or 128 plus the signal number.
run_result run_program(const run_request& request) {
  int out_pipe[2];
  int err_pipe[2];
  int terminal = -1;
  if (pipe(out_pipe) != 0) {
    throw std::runtime_error("pipe");
  }
  if (request.console_on_terminal) {
    int slave = -1;
    if (openpty(&terminal, &slave, nullptr, nullptr, nullptr) != 0) {
      throw std::runtime_error("openpty");
    }
    // Without this the terminal turns every "\n" into "\r\n", and the bytes
    // read back would not be the bytes the program wrote.
    termios mode;
    if (tcgetattr(slave, &mode) != 0) {
      throw std::runtime_error("tcgetattr");
    }
    mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    if (tcsetattr(slave, TCSANOW, &mode) != 0) {
      throw std::runtime_error("tcsetattr");
    }
    // The terminal's two sides take the places of the pipe's ends, so the code below treats both
    // kinds alike.
    err_pipe[0] = terminal;
    err_pipe[1] = slave;
  } else if (pipe(err_pipe) != 0) {
    throw std::runtime_error("pipe");
  }
  // Closed before the fork, so that no write of the child can still find a
  // reader.
  if (request.output_closed) {
    // -1 marks the end as absent: poll skips negative descriptors, and open_ends starts out false
    // for it.
    close(out_pipe[0]);
    out_pipe[0] = -1;
  }
  if (request.console_closed) {
    close(err_pipe[0]);
    err_pipe[0] = -1;
  }
  // The argument and environment lists are built before the fork, so the child has only system
  // calls left to make.
  std::vector<std::string> words = command_words(request.program, request.arguments);
  std::vector<char*> argv = pointers_to(words);
  // The child gets this list and not the test's own environment, so settings of the person running
  // the tests cannot change a result.
  std::vector<std::string> environment{"PATH=/usr/bin:/bin", "LANG=C.UTF-8"};
  environment.insert(environment.end(), request.environment.begin(), request.environment.end());
  std::vector<char*> envp = pointers_to(environment);

  const pid_t child = fork();
  if (child == 0) {
    const int no_input = open("/dev/null", O_RDONLY);
    dup2(no_input, 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    close(out_pipe[0]);
    close(err_pipe[0]);
    // The test process may ignore SIGPIPE, and that would be inherited; the
    // program must ignore it by itself.
    signal(SIGPIPE, SIG_DFL);
    if (!request.directory.empty() && chdir(request.directory.c_str()) != 0) {
      // 126 means that the directory could not be entered, 125 that the limit could not be set and
      // 127 that the program could not be started. _exit skips the exit handlers and stream
      // buffers copied from the test process, whose pending output would otherwise appear twice.
      _exit(126);
    }
    // Zero is a real limit, under which no file can grow; a negative value means none.
    if (request.file_size_limit >= 0) {
      const rlimit limit{static_cast<rlim_t>(request.file_size_limit),
                         static_cast<rlim_t>(request.file_size_limit)};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
        _exit(125);
      }
    }
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  // While the parent held a write end itself, the reads below would never come to an end of file.
  close(out_pipe[1]);
  close(err_pipe[1]);
  run_result result;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  bool open_ends[2] = {out_pipe[0] >= 0, err_pipe[0] >= 0};
  while (open_ends[0] || open_ends[1]) {
    // The limit is on silence, not on the whole run: each piece of output starts it anew. After 30
    // seconds without any, the child is killed and the status becomes 128 + 9 = 137.
    const int ready = poll(fds, 2, silence_limit_ms);
    if (ready == 0) {
      kill(child, SIGKILL);
      break;
    }
    if (ready < 0) {
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // A writer that closed with nothing left to read may show as POLLHUP without POLLIN. The
      // read must still be made, since its result is what ends this stream. On a terminal that end
      // comes as an error, which n <= 0 covers as well.
      if (open_ends[i] && (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        char buffer[4096];
        const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
        if (n <= 0) {
          open_ends[i] = false;
          fds[i].fd = -1;
        } else {
          (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
        }
      }
    }
  }
  // After a kill the pipe can still hold output that the child wrote before it.
  drain(out_pipe[0], result.out);
  close(out_pipe[0]);
  close(err_pipe[0]);
  int status = 0;
  waitpid(child, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// Returns once the child has either stopped or ended, so a test can look at the files as they
// stand at that step. A run that ends without reaching the step leaves stopped_ false and ended_
// true.
stopped_run::stopped_run(const stop_request& request) {
  std::vector<std::string> words = command_words(dated_program_path(), request.arguments);
  std::vector<char*> argv = pointers_to(words);
  // The request's settings come first, so that they win over the same names
  // after them.
  std::vector<std::string> environment = request.environment;
  environment.insert(environment.end(),
                     {"ZP_BULL_TEST_STOP_AT=" + request.step, "PATH=/usr/bin:/bin"});
  std::vector<char*> envp = pointers_to(environment);
  pid_ = fork();
  if (pid_ < 0) {
    throw std::runtime_error("fork");
  }
  if (pid_ == 0) {
    // A blocked signal stays blocked across execve, so the program starts with SIGIO already held
    // back.
    sigset_t notice;
    sigemptyset(&notice);
    sigaddset(&notice, SIGIO);
    if (request.lease_notice_blocked && sigprocmask(SIG_BLOCK, &notice, nullptr) != 0) {
      _exit(125);
    }
    // Opened for reading and writing, as it serves as input and, when no output file is named, as
    // output too.
    const int null = open("/dev/null", O_RDWR);
    const int out = request.output.empty()
                        ? null
                        : open(request.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (null < 0 || out < 0 || dup2(null, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0 ||
        (!request.directory.empty() && chdir(request.directory.c_str()) != 0)) {
      _exit(126);
    }
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  int status = 0;
  // WUNTRACED makes waitpid return for a stopped child as well; without it the call would wait for
  // an end that does not come.
  if (waitpid(pid_, &status, WUNTRACED) != pid_) {
    throw std::runtime_error("waitpid");
  }
  stopped_ = WIFSTOPPED(status);
  ended_ = !stopped_;
  status_ = status;
}

// SIGKILL ends a stopped process too, and the wait that follows keeps it from staying behind as a
// zombie.
stopped_run::~stopped_run() {
  if (!ended_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

// A child already waited for is not signalled, since its number may belong to another process by
// then. finish collects the status; the SIGCONT it sends first does not undo the kill.
int stopped_run::kill_there() {
  if (!ended_) {
    kill(pid_, SIGKILL);
  }
  return finish();
}

// Loops because the child may stop again after it is continued. It returns the raw status from
// waitpid, to be read with WIFEXITED and its kin, unlike run_result::status.
int stopped_run::finish() {
  while (!ended_) {
    kill(pid_, SIGCONT);
    if (waitpid(pid_, &status_, WUNTRACED) != pid_) {
      throw std::runtime_error("waitpid");
    }
    ended_ = !WIFSTOPPED(status_);
  }
  return status_;
}

// Uses /dev/shm only when asked and when it is writable, otherwise TMPDIR, and /tmp when that is
// unset.
scratch_directory::scratch_directory(bool in_memory) {
  const char* base =
      in_memory && access("/dev/shm", W_OK) == 0 ? "/dev/shm" : std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/zp_bull_test.XXXXXX";
  // mkdtemp overwrites the X's in place, so pattern holds the real name afterwards. The directory
  // gets mode 0700.
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp");
  }
  path_ = pattern;
}

scratch_directory::~scratch_directory() {
  std::error_code ignored;
  // A test may have taken away its own rights to the directory, and without them its contents
  // could not be removed. Errors go to ignored, because a destructor must not throw.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

void write_file(const std::string& path, const std::string& bytes) {
  // Truncates an existing file rather than replacing it, so its owner and mode stay.
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!file) {
    throw std::runtime_error("cannot write " + path);
  }
}

std::string read_file(const std::string& path) {
  // A missing file reads as an empty string; use file_exists where the difference matters.
  std::ifstream file(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

std::map<std::string, std::string> regular_files_under(const std::string& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    // is_regular_file follows links, so links need their own test. The file zp_bull.lck is left
    // out, so its presence makes no difference when two trees are compared.
    if (entry.is_regular_file() && !entry.is_symlink() &&
        entry.path().filename() != "zp_bull.lck") {
      files[std::filesystem::relative(entry.path(), root).string()] =
          read_file(entry.path().string());
    }
  }
  return files;
}

bool file_exists(const std::string& path) {
  struct stat status;
  // lstat makes a dangling link count as existing.
  return lstat(path.c_str(), &status) == 0;
}

// A record is 40 bytes: the name in 0 to 33, then month, reserved and score in two bytes each, low
// byte first. Score 900 is 0x0384 and is stored as 84 03. A name of 34 or more bytes fills its
// field and leaves no NUL.
std::string player_bytes(const std::string& name, int month, int score, int reserved) {
  std::string record(40, '\0');
  std::memcpy(record.data(), name.data(), name.size() < 34 ? name.size() : 34);
  record[34] = static_cast<char>(month & 0xFF);
  record[35] = static_cast<char>((month >> 8) & 0xFF);
  record[36] = static_cast<char>(reserved & 0xFF);
  record[37] = static_cast<char>((reserved >> 8) & 0xFF);
  record[38] = static_cast<char>(score & 0xFF);
  record[39] = static_cast<char>((score >> 8) & 0xFF);
  return record;
}

// 32 bytes: the name cut or padded to 30, then the score, low byte first. name_field may contain
// NULs, which lets a test give the remains of an older name behind a shorter one.
std::string alltime_bytes(const std::string& name_field, int score) {
  std::string bytes = name_field;
  bytes.resize(30, '\0');
  bytes += static_cast<char>(score & 0xFF);
  bytes += static_cast<char>((score >> 8) & 0xFF);
  return bytes;
}

// The kind is the sixth line and the two bulletin paths the seventh and eighth. An empty
// plain_path still leaves its line there.
std::string configuration(const std::string& kind, const std::string& main_path,
                          const std::string& plain_path) {
  return "Zarko Plim\r\nThe Test BBS\r\nSysop\r\nC:\\BBS\r\n38400\r\n" + kind + "\r\n" + main_path +
         "\r\n" + plain_path + "\r\n";
}

bool can_run_as_other_accounts() {
  return geteuid() == 0 && access("/usr/bin/setpriv", X_OK) == 0;
}

run_request as_account(const scratch_directory& bin, unsigned uid, unsigned gid,
                       const std::vector<std::string>& arguments) {
  return as_account(bin, uid, gid, {}, arguments);
}

run_request as_account(const scratch_directory& bin, unsigned uid, unsigned gid,
                       const std::vector<unsigned>& groups,
                       const std::vector<std::string>& arguments) {
  const std::string copy = bin.file("zp_bull_dated");
  // The copy is made once for each bin, so several runs can share it. mkdtemp's 0700 would keep
  // another account out, so the directory and the copy are both opened to 0755.
  if (!file_exists(copy)) {
    std::filesystem::copy_file(dated_program_path(), copy);
    if (chmod(bin.path().c_str(), 0755) != 0 || chmod(copy.c_str(), 0755) != 0) {
      throw std::runtime_error("chmod " + copy);
    }
  }
  run_request request;
  request.program = "/usr/bin/setpriv";
  std::string group_list;
  for (const unsigned group : groups) {
    group_list += (group_list.empty() ? "" : ",") + std::to_string(group);
  }
  // Groups 4343 and 4444 become "--groups=4343,4444"; with none, the supplementary groups of root
  // are cleared so that the run cannot profit from them. The "--" ends setpriv's options, and the
  // program's own arguments, such as --restore, follow the copy's path.
  request.arguments = {"--reuid=" + std::to_string(uid), "--regid=" + std::to_string(gid),
                       groups.empty() ? "--clear-groups" : "--groups=" + group_list, "--", copy};
  request.arguments.insert(request.arguments.end(), arguments.begin(), arguments.end());
  return request;
}

// Fills why whenever it returns false, for the caller to show as the reason.
bool strace_can_trace(std::string& why) {
  if (program_runs_under_emulator()) {
    why =
        "the program runs under an emulator (ZP_BULL_TEST_COMMAND_PREFIX), which strace would "
        "trace instead";
    return false;
  }
  if (access(strace_program, X_OK) != 0) {
    why = "strace is not installed";
  } else {
    // Being installed is not enough: the system may forbid tracing. A trial run that injects a
    // fault into /bin/true settles it.
    run_request trial;
    trial.program = strace_program;
    trial.arguments = {"-o", "/dev/null", "-e", "inject=getpid:error=EIO", "/bin/true"};
    if (run_program(trial).status == 0) {
      return true;
    }
    why = "strace cannot trace or inject faults here";
  }
  // Where the test command claims to have installed strace, its failure to work is reported as a
  // test failure, so those tests cannot drop out unnoticed.
  const char* installed = std::getenv("ZP_BULL_TEST_INSTALLED");
  std::istringstream packages(installed != nullptr ? installed : "");
  for (std::string package; packages >> package;) {
    if (package == "strace") {
      ADD_FAILURE() << why << ", though the test command installs it (ZP_BULL_TEST_INSTALLED)";
    }
  }
  return false;
}

std::string program_path() {
  return ZP_BULL_PROGRAM;
}

std::string dated_program_path() {
  return ZP_BULL_DATED;
}

run_result run_dated(const std::string& directory, const std::vector<std::string>& arguments,
                     const std::string& date) {
  run_request request;
  request.program = dated_program_path();
  request.arguments = arguments;
  request.directory = directory;
  request.environment = {"ZP_BULL_TEST_DATE=" + date};
  return run_program(request);
}

std::string source_path(const std::string& relative) {
  return std::string(ZP_BULL_SOURCE_DIR) + "/" + relative;
}

}  // namespace zp_test
