// Each file-system call a night makes, taken from a trace of that night, made
// to fail once, or the run killed there: no player is lost, no file is left
// half written, a failed score file is never a success, and the next night
// puts everything right. A second look at the same traces checks that every
// file is on disk before it takes its name, and the name before the next step.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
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

constexpr std::size_t record_size = 40;

struct night {
  const char* name;
  const char* date;
  std::string players;
  std::optional<std::string> archive;  // player.old before the run
  // What a stopped purge left, and the run's word (the night's, or --restore).
  std::map<std::string, std::string> left = {};
  const char* word = "zarko.cfg";
};

// A daily night has nothing to drop but a new best; the first of a month
// drops last month's players, with and without an archive to replace.
// More records than one read takes, so that a read can fail after the
// purge has begun writing what it keeps.
std::string several_blocks() {
  std::string bytes;
  for (int i = 0; i < 8000; ++i) {
    bytes += player_bytes("p" + std::to_string(i), i % 3 == 1 ? 5 : 6, i % 700);
  }
  return bytes;
}

const night nights[] = {
    {"daily", "2024-05-15",
     player_bytes("ann", 5, 120) + player_bytes("bob", 5, 900) + player_bytes("cyd", 5, 300),
     std::nullopt},
    {"first_of_a_month", "2024-06-01",
     player_bytes("ann", 5, 120) + player_bytes("jun", 6, 700) + player_bytes("bob", 5, 900) +
         player_bytes("kim", 6, 50),
     std::nullopt},
    {"first_of_a_month_over_an_archive", "2024-06-01",
     player_bytes("ann", 5, 120) + player_bytes("jun", 6, 700) + player_bytes("bob", 5, 900) +
         player_bytes("kim", 6, 50),
     player_bytes("mar", 3, 1)},
    {"first_of_a_month_of_several_blocks", "2024-06-01", several_blocks(), std::nullopt},
    // A late caller of May, and a second record of one in May's archive.
    {"a_day_after_adding_to_the_archive", "2024-06-02",
     player_bytes("jun", 6, 700) + player_bytes("ann", 5, 140) + player_bytes("late", 5, 30),
     player_bytes("ann", 5, 120) + player_bytes("bob", 5, 900)},
};

const std::string old_alltime = alltime_bytes("old hand", 500);
const char* const game_files[] = {"player.dat", "player.old", "zp_bull.dat", "zp_bull.ans",
                                  "zp_bull.txt"};
const char* const temporaries[] = {"player.bak", "player.old.tmp", "zp_bull.tmp"};

// What the game directory holds; absent files are empty optionals.
struct game_state {
  std::map<std::string, std::optional<std::string>> files;
  // Owner, group and mode, which the game needs to go on writing its files.
  std::map<std::string, std::string> access;
  std::vector<std::string> leftovers;
};

// As root the game's files belong to the game's account, as they would on
// a BBS, so that a replacement that lost its owner shows.
constexpr uid_t game_account = 65534;

class game_directory {
 public:
  explicit game_directory(const night& n) : night_(n) {
    reset();
  }

  void reset() {
    for (const auto& entry : std::filesystem::directory_iterator(scratch_.path())) {
      std::filesystem::remove_all(entry.path());
    }
    write_file(scratch_.file("zarko.cfg"), configuration("ANSI", "zp_bull.ans", "zp_bull.txt"));
    write_file(scratch_.file("player.dat"), night_.players);
    write_file(scratch_.file("zp_bull.dat"), old_alltime);
    if (night_.archive) {
      write_file(scratch_.file("player.old"), *night_.archive);
    }
    for (const auto& [name, bytes] : night_.left) {
      write_file(scratch_.file(name), bytes);
    }
    if (geteuid() == 0) {
      for (const auto& entry : std::filesystem::directory_iterator(scratch_.path())) {
        hand_over(entry.path().string());
      }
      hand_over(scratch_.path());
    }
  }

  game_state state() const {
    game_state s;
    for (const char* name : game_files) {
      const std::string path = scratch_.file(name);
      s.files[name] =
          file_exists(path) ? std::optional<std::string>(read_file(path)) : std::nullopt;
      struct stat status;
      if (lstat(path.c_str(), &status) == 0) {
        s.access[name] = std::to_string(status.st_uid) + ":" + std::to_string(status.st_gid) +
                         " mode " + std::to_string(status.st_mode & 07777);
      }
    }
    for (const char* name : temporaries) {
      if (file_exists(scratch_.file(name))) {
        s.leftovers.push_back(name);
      }
    }
    return s;
  }

  // The program alone, or under strace with `strace_options` before it.
  run_result run(const std::vector<std::string>& strace_options = {}) const {
    run_request request;
    request.directory = scratch_.path();
    // No leak check: it cannot work under a tracer, and the calls must be
    // the same with and without one.
    request.environment = {std::string("ZP_BULL_TEST_DATE=") + night_.date,
                           "ZP_BULL_TEST_WAIT_SECONDS=1", "ASAN_OPTIONS=detect_leaks=0"};
    if (strace_options.empty()) {
      request.program = zp_test::dated_program_path();
      request.arguments = {night_.word};
    } else {
      request.program = zp_test::strace_program;
      request.arguments = {"-qq", "-s", "1"};
      request.arguments.insert(request.arguments.end(), strace_options.begin(),
                               strace_options.end());
      request.arguments.push_back("--");
      request.arguments.push_back(zp_test::dated_program_path());
      request.arguments.push_back(night_.word);
    }
    return zp_test::run_program(request);
  }

  std::string file(const std::string& name) const {
    return scratch_.file(name);
  }

  static void hand_over(const std::string& path) {
    if (lchown(path.c_str(), game_account, game_account) != 0) {
      throw std::runtime_error("lchown " + path);
    }
  }
  const std::string& path() const {
    return scratch_.path();
  }

 private:
  const night& night_;
  // In memory, as a table of many nights should not wait on a disk's syncs.
  scratch_directory scratch_{true};
};

// One line of a trace: the call's name, its arguments as strace shows them,
// and what it returned.
struct traced_call {
  std::string name;
  std::string arguments;
  long result = 0;
  int nth = 0;  // how many calls of this name the run had made, this one included
};

std::vector<traced_call> parse_trace(const std::string& text) {
  std::vector<traced_call> calls;
  std::map<std::string, int> seen;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // strace pads between the call and its result to line them up.
    const std::size_t open = line.find('(');
    const std::size_t equals = line.rfind(" = ");
    const std::size_t close =
        equals == std::string::npos ? std::string::npos : line.find_last_not_of(' ', equals);
    if (line.empty() || line[0] == '-' || line[0] == '+' || open == std::string::npos ||
        close == std::string::npos || line[close] != ')' || close < open) {
      continue;
    }
    traced_call call;
    call.name = line.substr(0, open);
    call.arguments = line.substr(open + 1, close - open - 1);
    call.result = std::strtol(line.c_str() + equals + 3, nullptr, 0);
    call.nth = ++seen[call.name];
    calls.push_back(call);
  }
  return calls;
}

// The night's calls on files, from the configuration's open to the end.
std::vector<traced_call> trace_night(const game_directory& game, const std::string& name) {
  const std::string trace = game.file(name);
  const run_result result = game.run({"-o", trace, "-e", "trace=%file,%desc"});
  if (result.status != 0) {
    ADD_FAILURE() << "the traced night ended with " << result.status << ":\n" << result.out;
    return {};
  }
  std::vector<traced_call> calls = parse_trace(read_file(trace));
  std::filesystem::remove(trace);
  std::size_t start = 0;
  while (start < calls.size() &&
         !(calls[start].name == "openat" &&
           calls[start].arguments.find("\"zarko.cfg\"") != std::string::npos)) {
    ++start;
  }
  // A restore opens no configuration: all of it counts.
  if (start == calls.size()) {
    start = 0;
  }
  std::vector<traced_call> after;
  for (std::size_t i = start; i < calls.size(); ++i) {
    // Mapping memory is the allocator's business, not the night's files.
    if (calls[i].name != "mmap") {
      after.push_back(calls[i]);
    }
  }
  return after;
}

// A failure the call could meet on a real disk.
const char* fitting_error(const std::string& call) {
  static const std::set<std::string> fills_the_disk = {
      "write", "pwrite64", "writev", "copy_file_range", "sendfile", "fallocate", "ftruncate"};
  static const std::set<std::string> refused = {
      "openat", "open",     "rename", "renameat", "renameat2", "unlink", "unlinkat", "fchmod",
      "fchown", "fchownat", "flock",  "fcntl",    "link",      "linkat", "mkdir"};
  if (fills_the_disk.count(call) != 0) {
    return "ENOSPC";
  }
  return refused.count(call) != 0 ? "EPERM" : "EIO";
}

// The whole 40-byte records of `bytes`.
std::vector<std::string> records_of(const std::optional<std::string>& bytes) {
  std::vector<std::string> records;
  for (std::size_t at = 0; bytes && at + record_size <= bytes->size(); at += record_size) {
    records.push_back(bytes->substr(at, record_size));
  }
  return records;
}

std::string shown(const std::optional<std::string>& bytes) {
  return bytes ? std::to_string(bytes->size()) + " bytes" : "absent";
}

// What a night cut short by `fault` may leave, against what the same night
// leaves without it.
void expect_cut_night_safe(const night& n, const game_state& before, const game_state& whole,
                           const run_result& whole_result, const game_state& after,
                           const run_result& result, bool killed) {
  std::set<std::string> found;
  for (const char* name : {"player.dat", "player.old"}) {
    for (std::string& record : records_of(after.files.at(name))) {
      found.insert(std::move(record));
    }
  }
  for (const std::string& record : records_of(n.players)) {
    EXPECT_EQ(found.count(record), 1U)
        << "the player " << record.c_str() << " is in neither player.dat nor player.old";
  }
  for (const char* name : {"player.dat", "player.old", "zp_bull.dat"}) {
    const std::optional<std::string>& now = after.files.at(name);
    EXPECT_TRUE(now == before.files.at(name) || now == whole.files.at(name))
        << name << " is neither the old file nor the new one: " << shown(now);
    if (result.status == 0) {
      EXPECT_TRUE(now == whole.files.at(name))
          << name << " was not brought up to date, yet the run ended with status 0";
      EXPECT_EQ(after.access.count(name) != 0 ? after.access.at(name) : "",
                whole.access.count(name) != 0 ? whole.access.at(name) : "")
          << name
          << "'s owner or mode differs from a whole night's, yet the run ended with status 0";
    }
  }
  // A purge that fails puts both back or keeps both: an archive new beside an
  // old player file would hold its players twice, and --restore double them.
  if (!killed) {
    const auto same = [&](const game_state& s) {
      return after.files.at("player.dat") == s.files.at("player.dat") &&
             after.files.at("player.old") == s.files.at("player.old");
    };
    EXPECT_TRUE(same(before) || same(whole))
        << "player.dat is " << shown(after.files.at("player.dat")) << " and player.old "
        << shown(after.files.at("player.old")) << ": not both old nor both new";
  }
  // With nothing said on standard output, nothing went wrong at all.
  if (result.status == 0 && result.out == whole_result.out) {
    for (const char* name : {"zp_bull.ans", "zp_bull.txt"}) {
      EXPECT_TRUE(after.files.at(name) == whole.files.at(name))
          << name << " differs from a whole night's, and the run reported nothing";
    }
  }
}

void expect_recovered(const game_state& whole, const game_state& after, const run_result& result) {
  EXPECT_EQ(result.status, 0) << result.out;
  for (const auto& [name, bytes] : whole.files) {
    EXPECT_TRUE(after.files.at(name) == bytes)
        << name << " after the next night is " << shown(after.files.at(name)) << ", not "
        << shown(bytes) << " as after a whole night";
  }
  EXPECT_TRUE(after.access == whole.access) << "an owner or mode differs from a whole night's";
  EXPECT_TRUE(after.leftovers.empty()) << "left behind: " << after.leftovers.front();
}

// The file names in a call's arguments, in order.
std::vector<std::string> quoted(const std::string& arguments) {
  std::vector<std::string> names;
  for (std::size_t at = arguments.find('"'); at != std::string::npos;) {
    const std::size_t end = arguments.find('"', at + 1);
    if (end == std::string::npos) {
      break;
    }
    names.push_back(arguments.substr(at + 1, end - at - 1));
    at = arguments.find('"', end + 1);
  }
  return names;
}

int first_number(const std::string& arguments, int which = 0) {
  std::istringstream fields(arguments);
  std::string field;
  for (int i = 0; std::getline(fields, field, ','); ++i) {
    if (i == which) {
      return std::atoi(field.c_str());
    }
  }
  return -1;
}

// Which calls' failures the run must report: those that write, sync or name
// a file it writes, create one, or close any file. Others may be weathered:
// a refused lease, a leftover that stays, a folder listed, a console gone.
std::vector<bool> failures_to_report(const std::vector<traced_call>& calls) {
  std::vector<bool> reported(calls.size(), false);
  std::set<int> writing;
  std::set<int> files;
  // A directory synced after a rename: a failure there may lose the new name.
  std::set<int> directories;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const traced_call& call = calls[i];
    const int fd = first_number(call.arguments);
    if (call.name == "openat") {
      const bool writes = call.arguments.find("O_WRONLY") != std::string::npos ||
                          call.arguments.find("O_RDWR") != std::string::npos;
      reported[i] = call.arguments.find("O_CREAT") != std::string::npos;
      if (writes && call.result >= 0) {
        writing.insert(static_cast<int>(call.result));
      }
      if (call.arguments.find("O_DIRECTORY") == std::string::npos && call.result >= 0) {
        files.insert(static_cast<int>(call.result));
      } else if (call.arguments.find("O_PATH") == std::string::npos && call.result >= 0) {
        directories.insert(static_cast<int>(call.result));
      }
    } else if (call.name == "rename" || call.name == "renameat" || call.name == "renameat2") {
      reported[i] = true;
    } else if (call.name == "copy_file_range") {
      reported[i] = writing.count(first_number(call.arguments, 2)) != 0;
    } else if (call.name == "write" || call.name == "pwrite64" || call.name == "writev" ||
               call.name == "fsync" || call.name == "fdatasync" || call.name == "ftruncate" ||
               call.name == "fchmod" || call.name == "fchown" || call.name == "close") {
      // A failed close may have lost what was written; of a file read, the
      // run says so rather than trust what it read.
      reported[i] = writing.count(fd) != 0 || (call.name == "close" && files.count(fd) != 0) ||
                    (call.name == "fsync" && directories.count(fd) != 0);
      if (call.name == "close") {
        writing.erase(fd);
        files.erase(fd);
        directories.erase(fd);
      }
    }
  }
  return reported;
}

enum class fault { error, kill };

struct fault_pass {
  const night* n;
  fault kind;
};

void PrintTo(const fault_pass& p, std::ostream* out) {
  *out << p.n->name;
}

class every_call : public testing::TestWithParam<fault_pass> {};

TEST_P(every_call, fails_or_is_killed_once_without_losing_a_record) {
  std::string why;
  if (!zp_test::strace_can_trace(why)) {
    GTEST_SKIP() << why;
  }
  const night& n = *GetParam().n;
  const fault kind = GetParam().kind;
#ifdef ZP_BULL_SANITIZED
  if (kind == fault::kill) {
    GTEST_SKIP() << "a kill is the same under the sanitizers; the normal build runs it";
  }
#endif
  game_directory game(n);
  const game_state before = game.state();
  const std::vector<traced_call> calls = trace_night(game, "trace");
  ASSERT_GT(calls.size(), 20U) << "the trace shows too few calls to be a night";
  const game_state whole = game.state();
  EXPECT_FALSE(file_exists(game.file("player.old.prev"))) << "a whole night left the old archive";
  game.reset();
  const run_result whole_result = game.run();
  ASSERT_EQ(whole_result.status, 0);

  const std::vector<bool> to_report = failures_to_report(calls);
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const traced_call& call = calls[i];
    const std::string at = call.name + ":when=" + std::to_string(call.nth);
    const std::string injected =
        kind == fault::kill ? call.name + ":error=EIO:signal=KILL:when=" + std::to_string(call.nth)
                            : call.name + ":error=" + fitting_error(call.name) +
                                  ":when=" + std::to_string(call.nth);
    SCOPED_TRACE(injected + "  " + call.name + "(" + call.arguments + ")");
    game.reset();
    const run_result result =
        game.run({"-o", "/dev/null", "-e", "trace=" + call.name, "-e", "inject=" + injected});
    if (kind == fault::kill) {
      EXPECT_EQ(result.status, 128 + SIGKILL) << "the run was not stopped at " << at;
    }
    expect_cut_night_safe(n, before, whole, whole_result, game.state(), result,
                          kind == fault::kill);
    // Only a temporary the run could not remove may stay; the next run clears it.
    if (kind == fault::error && call.name != "unlink" && call.name != "unlinkat") {
      const game_state after = game.state();
      EXPECT_TRUE(after.leftovers.empty()) << "left behind: " << after.leftovers.front();
    }
    if (kind == fault::error && to_report[i]) {
      EXPECT_TRUE(result.status != 0 || result.out != whole_result.out)
          << "the failure went unreported";
    }
    const run_result next = game.run();
    expect_recovered(whole, game.state(), next);
  }
}

std::vector<fault_pass> fault_passes() {
  std::vector<fault_pass> passes;
  for (const fault kind : {fault::error, fault::kill}) {
    for (const night& n : nights) {
      passes.push_back({&n, kind});
    }
  }
  return passes;
}

INSTANTIATE_TEST_SUITE_P(nights, every_call, testing::ValuesIn(fault_passes()),
                         [](const testing::TestParamInfo<fault_pass>& info) {
                           return std::string(info.param.kind == fault::kill ? "killed_"
                                                                             : "failed_") +
                                  info.param.n->name;
                         });

std::string directory_of(const std::string& name) {
  const std::filesystem::path parent = std::filesystem::path(name).lexically_normal().parent_path();
  return parent.empty() ? "." : parent.string();
}

// Replays the calls of a night on names and descriptors, and lists every
// rename that could leave a name on a file not yet on disk, or a name not
// yet on disk when the run moves on.
std::vector<std::string> unsynced_renames(const std::vector<traced_call>& calls,
                                          std::size_t& renames_of_written_files) {
  struct file_record {
    long last_write = -1;
    std::vector<long> syncs;
  };
  std::vector<file_record> files;
  std::map<int, int> file_at_fd;
  std::map<int, std::string> directory_at_fd;
  std::map<std::string, int> file_named;
  std::vector<std::pair<long, std::string>> directory_syncs;
  struct rename_record {
    long at;
    std::string target_directory;
    std::string described;
    int moved;      // the file that took the new name, if the run made it
    bool bulletin;  // a bulletin's temporary taking the bulletin's name
  };
  std::vector<rename_record> renames;
  std::vector<long> removals;
  std::vector<std::string> problems;

  auto check_named = [&](int id, long at, const std::string& described) {
    if (id < 0 || files[static_cast<std::size_t>(id)].last_write < 0) {
      return;
    }
    ++renames_of_written_files;
    const file_record& f = files[static_cast<std::size_t>(id)];
    bool synced = false;
    for (const long s : f.syncs) {
      synced = synced || (s > f.last_write && s < at);
    }
    if (!synced) {
      problems.push_back(described + ": the file was not synced after its last write");
    }
  };
  auto id_named = [&](const std::string& name) {
    const auto found = file_named.find(name);
    return found == file_named.end() ? -1 : found->second;
  };

  for (std::size_t i = 0; i < calls.size(); ++i) {
    const traced_call& call = calls[i];
    const long at = static_cast<long>(i);
    const std::vector<std::string> names = quoted(call.arguments);
    const int fd = first_number(call.arguments);
    if (call.name == "openat" && call.result >= 0 && !names.empty()) {
      const std::string name = std::filesystem::path(names[0]).lexically_normal().string();
      if (call.arguments.find("O_DIRECTORY") != std::string::npos) {
        directory_at_fd[static_cast<int>(call.result)] = name == "" ? "." : name;
        continue;
      }
      int id = id_named(name);
      if (id < 0 || call.arguments.find("O_EXCL") != std::string::npos) {
        id = static_cast<int>(files.size());
        files.emplace_back();
        file_named[name] = id;
      }
      file_at_fd[static_cast<int>(call.result)] = id;
    } else if (call.name == "write" || call.name == "pwrite64" || call.name == "writev" ||
               call.name == "ftruncate" || call.name == "fallocate") {
      if (file_at_fd.count(fd) != 0) {
        files[static_cast<std::size_t>(file_at_fd[fd])].last_write = at;
      }
    } else if (call.name == "copy_file_range" || call.name == "sendfile") {
      const int out = call.name == "sendfile" ? fd : first_number(call.arguments, 2);
      if (file_at_fd.count(out) != 0) {
        files[static_cast<std::size_t>(file_at_fd[out])].last_write = at;
      }
    } else if ((call.name == "fsync" || call.name == "fdatasync") && call.result == 0) {
      if (directory_at_fd.count(fd) != 0) {
        directory_syncs.emplace_back(at, directory_at_fd[fd]);
      } else if (file_at_fd.count(fd) != 0) {
        files[static_cast<std::size_t>(file_at_fd[fd])].syncs.push_back(at);
      }
    } else if (call.name == "close") {
      file_at_fd.erase(fd);
      directory_at_fd.erase(fd);
    } else if ((call.name == "rename" || call.name == "renameat" || call.name == "renameat2") &&
               call.result == 0 && names.size() == 2) {
      const std::string from = std::filesystem::path(names[0]).lexically_normal().string();
      const std::string to = std::filesystem::path(names[1]).lexically_normal().string();
      const std::string described = call.name + "(" + call.arguments + ")";
      const int moved = id_named(from);
      const int replaced = id_named(to);
      check_named(moved, at, described);
      file_named.erase(from);
      if (moved >= 0) {
        file_named[to] = moved;
      }
      if (call.arguments.find("RENAME_EXCHANGE") != std::string::npos) {
        check_named(replaced, at, described);
        if (replaced >= 0) {
          file_named[from] = replaced;
        }
      }
      const std::string suffix = ".zp_bull-tmp";
      const bool bulletin = from.size() > suffix.size() &&
                            from.compare(from.size() - suffix.size(), suffix.size(), suffix) == 0;
      renames.push_back({at, directory_of(to), described, moved, bulletin});
    } else if ((call.name == "unlink" || call.name == "unlinkat") && !names.empty()) {
      file_named.erase(std::filesystem::path(names[0]).lexically_normal().string());
      // A removal is a step too: it must not be made lasting before the
      // renames ahead of it.
      if (call.result == 0) {
        removals.push_back(at);
      }
    }
  }
  for (std::size_t r = 0; r < renames.size(); ++r) {
    // A file moved on again under another name needs one sync for both
    // moves, and bulletins renamed one after another into one directory one
    // sync after the last of them.
    std::size_t following = r + 1;
    while (following < renames.size() &&
           ((renames[r].moved >= 0 && renames[following].moved == renames[r].moved) ||
            (renames[r].bulletin && renames[following].bulletin &&
             renames[following].target_directory == renames[r].target_directory))) {
      ++following;
    }
    long next =
        following < renames.size() ? renames[following].at : static_cast<long>(calls.size());
    for (const long removal : removals) {
      if (removal > renames[r].at && removal < next) {
        next = removal;
      }
    }
    bool synced = false;
    for (const auto& [at, directory] : directory_syncs) {
      synced =
          synced || (at > renames[r].at && at < next && directory == renames[r].target_directory);
    }
    if (!synced) {
      problems.push_back(renames[r].described +
                         ": its directory was not synced before the next step");
    }
  }
  return problems;
}

TEST(sync_order, every_file_is_synced_before_its_name_and_its_name_before_the_next_step) {
  std::string why;
  if (!zp_test::strace_can_trace(why)) {
    GTEST_SKIP() << why;
  }
  for (const night& n : nights) {
    SCOPED_TRACE(n.name);
    game_directory game(n);
    std::size_t renames = 0;
    for (const std::string& problem : unsynced_renames(trace_night(game, "trace"), renames)) {
      ADD_FAILURE() << problem;
    }
    // A night always replaces zp_bull.dat; a purge player.old and player.dat too.
    EXPECT_GE(renames, n.archive || std::string(n.date).substr(8) == "01" ? 3U : 1U);
  }
  // The undo of a stopped purge, and a restore, each a rename of a file
  // already whole, then more renames or a removal.
  const std::string may = player_bytes("ann", 5, 120) + player_bytes("bob", 5, 900);
  const std::string june = player_bytes("jun", 6, 700);
  const night stopped[] = {
      {"night_undoing_a_stopped_purge",
       "2024-06-02",
       may + june,
       may,
       {{"player.old.prev", player_bytes("mar", 3, 1)}, {"player.bak", june}}},
      {"restore", "2024-06-02", june, may, {}, "--restore"},
  };
  for (const night& n : stopped) {
    SCOPED_TRACE(n.name);
    game_directory game(n);
    std::size_t renames = 0;
    for (const std::string& problem : unsynced_renames(trace_night(game, "trace"), renames)) {
      ADD_FAILURE() << problem;
    }
  }
}

}  // namespace

// Each sync of a directory the night makes, told apart by the name it made
// lasting: a game file's, or a bulletin's, whose folder may be the game's.
struct directory_sync {
  int nth;               // which fsync of the night
  std::string bulletin;  // empty: after a game file's new name
};

// The last quoted argument of a call: the new name of a rename.
std::string last_quoted(const std::string& arguments) {
  const std::size_t close = arguments.rfind('"');
  const std::size_t open = close == std::string::npos || close == 0
                               ? std::string::npos
                               : arguments.rfind('"', close - 1);
  return open == std::string::npos ? "" : arguments.substr(open + 1, close - open - 1);
}

std::vector<directory_sync> directory_syncs_of(const std::vector<traced_call>& calls) {
  std::map<int, bool> directories;  // descriptors open on a directory
  std::vector<directory_sync> syncs;
  std::string last_renamed;
  for (const traced_call& call : calls) {
    const int fd = first_number(call.arguments);
    if (call.name == "openat" && call.result >= 0 &&
        call.arguments.find("O_DIRECTORY") != std::string::npos &&
        call.arguments.find("O_PATH") == std::string::npos) {
      directories[static_cast<int>(call.result)] = true;
    } else if (call.name == "close") {
      directories.erase(fd);
    } else if (call.name == "rename" || call.name == "renameat" || call.name == "renameat2") {
      last_renamed = last_quoted(call.arguments);
    } else if (call.name == "fsync" && directories.count(fd) != 0) {
      const bool bulletin = last_renamed == "zp_bull.ans" || last_renamed == "zp_bull.txt";
      syncs.push_back({call.nth, bulletin ? last_renamed : ""});
    }
  }
  return syncs;
}

TEST(directory_sync, a_failed_one_is_reported_and_one_a_folder_cannot_do_is_not) {
  std::string why;
  if (!zp_test::strace_can_trace(why)) {
    GTEST_SKIP() << why;
  }
  for (const night& n : {nights[0], nights[1], nights[2]}) {
    game_directory game(n);
    const std::vector<directory_sync> syncs = directory_syncs_of(trace_night(game, "trace"));
    const game_state whole = game.state();
    game.reset();
    const run_result whole_result = game.run();
    ASSERT_EQ(whole_result.status, 0);
    // The game's folder after each of zp_bull.dat's, player.old's and
    // player.dat's new names, and once after the bulletins'.
    ASSERT_GE(syncs.size(), 2U) << n.name;
    for (const directory_sync& sync : syncs) {
      const std::string at = ":when=" + std::to_string(sync.nth);
      SCOPED_TRACE(std::string(n.name) + " fsync" + at + " of " +
                   (sync.bulletin.empty() ? "the game's directory" : sync.bulletin + "'s folder"));
      game.reset();
      run_result result =
          game.run({"-o", "/dev/null", "-e", "trace=fsync", "-e", "inject=fsync:error=EIO" + at});
      if (sync.bulletin.empty()) {
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.out.find("Error syncing .: Input/output error\n"), std::string::npos)
            << result.out;
      } else {
        // A bulletin that may not be on disk is told, and the scores stand.
        EXPECT_EQ(result.status, 0);
        EXPECT_NE(result.out.find("Error writing " + sync.bulletin + ": Input/output error\n"),
                  std::string::npos)
            << result.out;
      }
      EXPECT_EQ(game.run().status, 0) << "the next night";

      game.reset();
      result = game.run(
          {"-o", "/dev/null", "-e", "trace=fsync", "-e", "inject=fsync:error=EINVAL" + at});
      EXPECT_EQ(result.status, 0) << result.out;
      EXPECT_EQ(result.out, whole_result.out);
      EXPECT_TRUE(game.state().files == whole.files) << "a folder that cannot sync changed a file";
    }
  }
}

// The commit fails after both exchanges, and of the exchanges back only the
// player file's succeeds: the archive the purge was to replace is kept under
// its temporary name, not removed with the purge's own leftovers.
TEST(undo_commit, an_archive_that_cannot_be_put_back_keeps_the_earlier_one) {
  std::string why;
  if (!zp_test::strace_can_trace(why)) {
    GTEST_SKIP() << why;
  }
  const night& n = nights[2];
  game_directory game(n);
  const std::vector<traced_call> calls = trace_night(game, "trace");
  int exchanges = 0;
  int last_exchange = 0;
  int sync_after = 0;
  for (const traced_call& call : calls) {
    if (call.name == "renameat2" && call.arguments.find("RENAME_EXCHANGE") != std::string::npos) {
      ++exchanges;
      last_exchange = call.nth;
    } else if (call.name == "fsync" && exchanges == 2 && sync_after == 0) {
      sync_after = call.nth;
    }
  }
  ASSERT_EQ(exchanges, 2);
  ASSERT_GT(sync_after, 0);
  game.reset();

  const run_result result =
      game.run({"-o", "/dev/null", "-e", "trace=fsync,renameat2", "-e",
                "inject=fsync:error=EIO:when=" + std::to_string(sync_after), "-e",
                "inject=renameat2:error=EIO:when=" + std::to_string(last_exchange + 2)});

  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(read_file(game.file("player.dat")), n.players);
  const bool archive_kept =
      (file_exists(game.file("player.old")) && read_file(game.file("player.old")) == *n.archive) ||
      (file_exists(game.file("player.old.prev")) &&
       read_file(game.file("player.old.prev")) == *n.archive);
  EXPECT_TRUE(archive_kept) << "the earlier archive's players are gone";
}
