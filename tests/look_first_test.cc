// A dry run and the JSON view of a night, taken first, change nothing, and
// say what the real run that follows then does.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "console/cp437.h"
#include "tests/process.h"
#include "tests/strict_json.h"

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

// The date given to the runs made here, so that player records of month 5 are this month's and
// those of month 4 are due to be purged. run_dated takes the same date as a bare argument; the two
// must stay equal, as must the month 5 and "May" expected of the JSON.
constexpr const char* test_date = "ZP_BULL_TEST_DATE=2024-05-03";
// What the real run puts on standard output ahead of its first line. The dry run sends its line
// feeds to standard error instead, so the tests cut these four from the real run's text before
// they compare the two.
const std::string banner_output = "\n\n\n\n";
// The end of the real run's standard output, cut off in the same way. The views print no escape
// byte there at all.
const std::string colour_reset = "\033[00;37m\n";

// What a run could change about an entry: atime aside, everything.
struct entry_state {
  // Shows a file put in place by a rename over the old one, even where the new bytes equal the
  // old.
  ino_t inode;
  mode_t mode;
  uid_t owner;
  off_t size;
  long long modified_ns;
  // The status change time, which utimensat cannot set back. A file rewritten and then given its
  // old modification time still differs here, as does one whose mode or links were touched.
  long long changed_ns;
  std::string bytes;
};

// EXPECT_EQ on two snapshots compares maps, which compare their entries with this. A field added
// to entry_state has to be added here too, or a change in it goes unnoticed.
bool operator==(const entry_state& a, const entry_state& b) {
  return a.inode == b.inode && a.mode == b.mode && a.owner == b.owner && a.size == b.size &&
         a.modified_ns == b.modified_ns && a.changed_ns == b.changed_ns && a.bytes == b.bytes;
}

// One number per time, so that two compare with a plain ==: 2 s and 5 ns become 2000000005. The
// cast comes first so that the product is worked out in 64 bits whatever the width of time_t.
long long nanoseconds(const timespec& t) {
  return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

// The directory itself and everything in it, a level of subdirectories deep.
void take_snapshot(const std::string& path, const std::string& shown,
                   std::map<std::string, entry_state>& states, int depth) {
  // lstat describes a symbolic link itself and does not follow it. One case plants a link to a
  // name that does not exist, on which stat would fail and end the test.
  struct stat status;
  if (lstat(path.c_str(), &status) != 0) {
    throw std::runtime_error("lstat " + path);
  }
  // Filled by position, so this list has to keep the order of entry_state's fields.
  entry_state state{status.st_ino,
                    status.st_mode,
                    status.st_uid,
                    status.st_size,
                    nanoseconds(status.st_mtim),
                    nanoseconds(status.st_ctim),
                    ""};
  // Directories and symbolic links keep empty bytes; their inode, mode, size and times alone stand
  // for them.
  if (S_ISREG(status.st_mode)) {
    state.bytes = read_file(path);
  }
  states[shown] = state;
  // The game's directory is depth 0, its entries 1, and the entries of a subdirectory 2. An entry
  // at depth 2 is recorded above and then left, so a directory found there is not opened.
  if (!S_ISDIR(status.st_mode) || depth > 1) {
    return;
  }
  DIR* directory = opendir(path.c_str());
  if (directory == nullptr) {
    throw std::runtime_error("opendir " + path);
  }
  // The names are gathered and the stream closed before going deeper, so one directory at most is
  // open at a time.
  std::vector<std::string> names;
  while (const dirent* entry = readdir(directory)) {
    const std::string name = entry->d_name;
    // Following "." would take the same directory again, and ".." would lead out of the scratch
    // directory.
    if (name != "." && name != "..") {
      names.push_back(name);
    }
  }
  closedir(directory);
  for (const std::string& name : names) {
    take_snapshot(path + "/" + name, shown + "/" + name, states, depth + 1);
  }
}

// The keys are "." for the directory and "./player.dat" for a file in it, the form that
// records_in, same_bytes and entry_shown_as look up. The directory's own times are in it as well,
// so a file made and removed again between two snapshots still shows.
std::map<std::string, entry_state> snapshot(const scratch_directory& game) {
  std::map<std::string, entry_state> states;
  take_snapshot(game.path(), ".", states, 0);
  return states;
}

// A last line with no line feed counts, and a closing line feed adds no empty line: "a\nb\n" and
// "a\nb" both give two lines. Empty text gives none. A carriage return stays in its line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

// A text shorter than the start compares unequal, with no length check needed, and an empty start
// fits any text.
bool starts_with(const std::string& text, const std::string& start) {
  return text.compare(0, start.size(), start) == 0;
}

// The dry run's own facts, as against the lines it shares with the real run.
bool is_fact(const std::string& line) {
  // A new kind of line in the dry run must be known here and in check_fact. Unknown here, it is
  // taken for one the real run prints as well, and the comparison of shared lines fails. Matching
  // minds case, hence both spellings of the player file.
  for (const char* start : {"Directory: ", "player.dat: ", "PLAYER.DAT: ", "Purge: ",
                            "All-time high: ", "Kind: ", "Top ten: "}) {
    if (starts_with(line, start)) {
      return true;
    }
  }
  if (starts_with(line, "Stopped purge: ")) {
    return true;
  }
  // These lines begin with a file name that varies, so they are known by their ends, as in
  // "zp_bull.ans: would change". The line must be longer than the tail, so that a tail with no
  // name before it is no fact.
  for (const char* end : {": would change", ": unchanged", ": would be removed"}) {
    const std::string tail = end;
    if (line.size() > tail.size() &&
        line.compare(line.size() - tail.size(), tail.size(), tail) == 0) {
      return true;
    }
  }
  return false;
}

// The rest of the first line with this start: from "Purge: none", asked for "Purge: ", comes
// "none". An empty result means that no such line is there, or that nothing follows its start.
std::string fact(const std::vector<std::string>& lines, const std::string& start) {
  for (const std::string& line : lines) {
    if (starts_with(line, start)) {
      return line.substr(start.size());
    }
  }
  return "";
}

// The CP437 byte a code point came from, as the view turned it.
unsigned char cp437_byte(unsigned code) {
  // ASCII is the same in both. The control codes come through here too, since the JSON carries
  // them as their own code points and not as the pictures CP437 draws for them.
  if (code < 0x80) {
    return static_cast<unsigned char>(code);
  }
  // The table is turned round by trial: each high byte is converted to UTF-8 and decoded again
  // until the code point fits. For U+00E9, byte 0x82 gives C3 A9, and (0x03 << 6) | 0x29 is 0xE9,
  // so 0x82 is the answer. A length other than 2 or 3 leaves 0, which no code reaching this loop
  // equals.
  for (unsigned byte = 0x80; byte <= 0xFF; ++byte) {
    char utf8[4];
    const std::size_t length = zp::cp437_to_utf8(static_cast<unsigned char>(byte), utf8);
    unsigned decoded = 0;
    if (length == 2) {
      decoded = ((utf8[0] & 0x1Fu) << 6) | (utf8[1] & 0x3Fu);
    } else if (length == 3) {
      decoded = ((utf8[0] & 0x0Fu) << 12) | ((utf8[1] & 0x3Fu) << 6) | (utf8[2] & 0x3Fu);
    }
    if (decoded == code) {
      return static_cast<unsigned char>(byte);
    }
  }
  throw std::runtime_error("not a CP437 character: " + std::to_string(code));
}

// A JSON string written in ASCII, back to the CP437 bytes of the name.
std::string json_string_bytes(const std::string& text, std::size_t& at) {
  // The cursor must stand on the opening quote, and is left just past the closing one, so that a
  // caller can read on from there.
  if (text[at] != '"') {
    throw std::runtime_error("no string at " + std::to_string(at) + " of " + text);
  }
  std::string bytes;
  for (++at; text[at] != '"'; ++at) {
    if (text[at] != '\\') {
      bytes += text[at];
      continue;
    }
    const char escaped = text[++at];
    const std::map<char, char> simple = {{'"', '"'},  {'\\', '\\'}, {'/', '/'},  {'b', '\b'},
                                         {'f', '\f'}, {'n', '\n'},  {'r', '\r'}, {'t', '\t'}};
    if (escaped != 'u') {
      // at() throws on an escape that JSON does not have, so a malformed string ends the test
      // instead of yielding a wrong name.
      bytes += simple.at(escaped);
      continue;
    }
    bytes += static_cast<char>(cp437_byte(std::stoul(text.substr(at + 1, 4), nullptr, 16)));
    at += 4;
  }
  ++at;
  return bytes;
}

struct standing {
  std::string name;
  int score;
};

// Each of the JSON object's top ten, read by a strict reader so that the
// object is known to be JSON and nothing looser.
std::vector<standing> json_top_ten(const std::string& json) {
  // The expression gives one line for each player, such as ["Cyd",300]. The keys are read by name,
  // so the order of the fields within the object plays no part here.
  const zp_test::strict_reading parsed =
      zp_test::read_json_strictly(json, "[[t['name'], t['score']] for t in d['top_ten']]");
  if (!parsed.parsed) {
    throw std::runtime_error("not strict JSON: " + parsed.fault + json);
  }
  std::vector<standing> rows;
  for (const std::string& line : parsed.lines) {
    // Index 0 is the bracket, so the string starts at 1. For ["Cyd",300] the cursor comes back at
    // 6, on the comma, and the number is read from 7; stoi stops at the closing bracket.
    std::size_t at = 1;
    standing row;
    row.name = json_string_bytes(line, at);
    row.score = std::stoi(line.substr(at + 1));
    rows.push_back(row);
  }
  return rows;
}

// The plain bulletin's rows: eight spaces, the name in 30 columns, three
// spaces, the score in six.
std::vector<standing> plain_rows(const std::string& plain) {
  std::vector<standing> rows;
  bool below_rule = false;
  std::size_t start = 0;
  // Lines are cut at CR LF, and anything after the last pair is not looked at.
  for (std::size_t end; (end = plain.find("\r\n", start)) != std::string::npos; start = end + 2) {
    const std::string line = plain.substr(start, end - start);
    // Width and place both count: a row is 47 bytes and stands below the rule. The name takes
    // columns 8 to 37 and the score 41 to 46, whose leading blanks stoi skips.
    if (below_rule && line.size() == 8 + 30 + 3 + 6) {
      rows.push_back({line.substr(8, 30), std::stoi(line.substr(41))});
    }
    // Set after the test for a row, so rows can begin only on the line after the rule. The rule is
    // four blanks and 61 of CP437's horizontal line byte.
    below_rule = below_rule || line == "    " + std::string(61, '\xC4');
  }
  return rows;
}

// A name as the plain bulletin shows it: control bytes marked, 30 columns.
std::string as_plain_shows(const std::string& name) {
  // Cut first and padded last, so the result is 30 bytes long whatever comes in: "Cyd" gets 27
  // blanks, and a 33-byte name loses its last three bytes.
  std::string shown = name.substr(0, 30);
  for (char& c : shown) {
    // Without the cast, a name byte such as 0x82 would be negative where char is signed, would
    // pass for a control byte and be marked.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      c = '?';
    }
  }
  return shown + std::string(30 - shown.size(), ' ');
}

void set_modified(const std::string& path, std::time_t when) {
  // Access time first, modification time second; both are set to the same whole second.
  const timespec times[2] = {{when, 0}, {when, 0}};
  if (utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
    throw std::runtime_error("utimensat " + path);
  }
}

void change_owner(const std::string& path, uid_t owner) {
  // A group of -1 leaves the group as it is. Giving a file away needs root, so the case that uses
  // this sets needs_root.
  if (chown(path.c_str(), owner, static_cast<gid_t>(-1)) != 0) {
    throw std::runtime_error("chown " + path);
  }
}

// Two records of April. They are also what the purge takes out of purge_night_players, in the same
// order, so some cases write them as the archive of a purge that was already made.
const std::string april_players = player_bytes("Old Ann", 4, 800) + player_bytes("Old Bob", 4, 50);
const std::string may_players =
    player_bytes("Cyd", 5, 300) + player_bytes("Dee", 5, 120) + player_bytes("Eve", 5, 900);
// The five records of both months, mixed so that a purge has to pick and not cut: Old Ann and Old
// Bob go, while Cyd, Dee and Eve stay and read as may_players does.
const std::string purge_night_players =
    player_bytes("Old Ann", 4, 800) + player_bytes("Cyd", 5, 300) + player_bytes("Old Bob", 4, 50) +
    player_bytes("Dee", 5, 120) + player_bytes("Eve", 5, 900);

// Writes the configuration and nothing else. Each case adds its own player file, or leaves it out
// where its absence is the point.
void game_of(const scratch_directory& game, const std::string& main_path) {
  write_file(game.file("zarko.cfg"), configuration("ANSI", main_path, "zp_bull.txt"));
}

// Throws on failure, where an EXPECT would let the caller go on: a night prepared by a run that
// failed would test something else than the case says.
void run_real(const scratch_directory& game) {
  run_request request;
  request.program = zp_test::dated_program_path();
  request.arguments = {"zarko.cfg"};
  request.directory = game.path();
  request.environment = {test_date};
  if (zp_test::run_program(request).status != 0) {
    throw std::runtime_error("the first run failed");
  }
}

// A purge of tonight's night stopped where the test build stops itself.
void purge_killed_at(const scratch_directory& game, const std::string& step) {
  // The step is a point at which the test build halts; killing it there leaves the files just as
  // they stood. A failed ASSERT returns from this function alone, so the test asks HasFatalFailure
  // once the preparation is over.
  zp_test::stopped_run run({game.path(), {"zarko.cfg"}, step, {test_date}});
  ASSERT_TRUE(run.stopped()) << step;
  run.kill_there();
}

// One state of a game's directory. The table fills the fields by position and leaves off the last
// ones where the defaults hold, so a new field belongs at the end, with a default.
struct night_case {
  const char* name;
  std::function<void(const scratch_directory&)> prepare;
  // The night ends with an error before it reads any score. Both views are then held to the real
  // run's text alone, and the checks of facts and of JSON fields are passed over.
  bool stops_before_the_scores = false;
  // The spelling on disk, under which the look has to name the file in its count line.
  const char* player_file = "player.dat";
  bool needs_root = false;
  // Every run of the night as this account, of its own group; 0: the test's own.
  unsigned account = 0;
};

// googletest finds this by the argument's type and shows the case by its name in a failure, in
// place of a dump of the struct's bytes.
void PrintTo(const night_case& c, std::ostream* out) {
  *out << c.name;
}

const night_case night_cases[] = {
    {"first_of_a_month",
     [](const scratch_directory& game) {
       game_of(game, "zp_bull.ans");
       write_file(game.file("player.dat"), purge_night_players);
     }},
    {"first_of_a_month_over_an_archive",
     [](const scratch_directory& game) {
       game_of(game, "zp_bull.ans");
       // Four bytes that make no whole record follow the five: 204 bytes still count as 5. The
       // archive of March gives the purge something to replace.
       write_file(game.file("player.dat"), purge_night_players + "part");
       write_file(game.file("player.old"), player_bytes("Mar", 3, 7));
     }},
    {"daily_after_a_night",
     [](const scratch_directory& game) {
       game_of(game, "zp_bull.ans");
       write_file(game.file("player.dat"), april_players + may_players);
       // A whole night is run first, so the views meet a directory where the purge is over and the
       // bulletins are already written.
       run_real(game);
     }},
    {"new_high",
     [](const scratch_directory& game) {
       game_of(game, "zp_bull.ans");
       write_file(game.file("player.dat"), may_players);
       // Below Eve's 900, so the stored high has to give way. The next case stores 9000, which no
       // player reaches.
       write_file(game.file("zp_bull.dat"), alltime_bytes("Longtime Holder", 500));
     }},
    {"high_kept",
     [](const scratch_directory& game) {
       game_of(game, "zp_bull.ans");
       write_file(game.file("player.dat"), may_players);
       write_file(game.file("zp_bull.dat"), alltime_bytes("Longtime Holder", 9000));
     }},
    {"wrong_clock",
     [](const scratch_directory& game) {
       game_of(game, "zp_bull.ans");
       write_file(game.file("player.dat"), purge_night_players);
       // Ten days of 86400 seconds ahead of the machine's real clock, not of the pinned test date.
       set_modified(game.file("player.dat"), std::time(nullptr) + 10 * 86400);
     },
     true},
    {"root_file_in_another_accounts_directory",
     [](const scratch_directory& game) {
       game_of(game, "zp_bull.ans");
       write_file(game.file("player.dat"), purge_night_players);
       // The directory and the configuration go to the other account while player.dat stays
       // root's, so the owners differ within one game.
       for (const char* name : {".", "zarko.cfg"}) {
         change_owner(game.file(name), 65534);
       }
     },
     false, "player.dat", true},
    {"interrupted_restore",
     [](const scratch_directory& game) {
       game_of(game, "zp_bull.ans");
       write_file(game.file("player.dat"), purge_night_players);
       write_file(game.file("player.old.restoring"), player_bytes("Mar", 3, 7));
     },
     true},
    {"bulletin_cannot_be_written",
     [](const scratch_directory& game) {
       game_of(game, "no such folder/zp_bull.ans");
       write_file(game.file("player.dat"), purge_night_players);
     }},
    {"bulletin_is_a_folder",
     [](const scratch_directory& game) {
       game_of(game, "zp_bull.ans");
       write_file(game.file("player.dat"), may_players);
       // An ASSERT within a preparation returns from the lambda only; the test looks for the
       // failure before it runs anything.
       ASSERT_EQ(mkdir(game.file("zp_bull.ans").c_str(), 0755), 0);
     }},
    {"bulletin_temporary_that_is_not_a_leftover",
     [](const scratch_directory& game) {
       game_of(game, "zp_bull.ans");
       write_file(game.file("player.dat"), may_players);
       // The link's target is never made. The entry exists all the same, and is no regular file
       // holding half a bulletin.
       ASSERT_EQ(symlink("elsewhere", game.file("zp_bull.ans.zp_bull-tmp").c_str()), 0);
     }},
    // A leftover the real run removes, which a dry run must leave.
    {"leftover_bulletin_temporary",
     [](const scratch_directory& game) {
       game_of(game, "zp_bull.ans");
       write_file(game.file("player.dat"), may_players);
       write_file(game.file("zp_bull.ans.zp_bull-tmp"), "half a bulletin");
     }},
    {"purge_stopped_between_its_two_files",
     [](const scratch_directory& game) {
       game_of(game, "zp_bull.ans");
       write_file(game.file("player.dat"), purge_night_players);
       // The files of a purge caught halfway: player.dat still has all five records, player.bak
       // the three that stay, player.old the two that go, and player.old.prev the one record of
       // the archive before.
       write_file(game.file("player.bak"), may_players);
       write_file(game.file("player.old"), april_players);
       write_file(game.file("player.old.prev"), player_bytes("Mar", 3, 7));
     }},
    {"earlier_archive_left_after_its_purge",
     [](const scratch_directory& game) {
       game_of(game, "zp_bull.ans");
       write_file(game.file("player.dat"), may_players);
       // Here player.dat has lost its April records already, unlike in the case before, so the
       // purge itself was complete and player.old.prev is all that is left of it.
       write_file(game.file("player.old"), april_players);
       write_file(game.file("player.old.prev"), player_bytes("Mar", 3, 7));
     }},
    {"folder_at_the_earlier_archives_name",
     [](const scratch_directory& game) {
       game_of(game, "zp_bull.ans");
       write_file(game.file("player.dat"), purge_night_players);
       write_file(game.file("player.old"), player_bytes("Mar", 3, 7));
       ASSERT_EQ(mkdir(game.file("player.old.prev").c_str(), 0755), 0);
     },
     true},
    {"leftover_all_time_temporary",
     [](const scratch_directory& game) {
       game_of(game, "zp_bull.ans");
       write_file(game.file("player.dat"), purge_night_players);
       write_file(game.file("zp_bull.tmp"), "half an all-time high");
     }},
    {"leftover_of_a_stopped_run",
     [](const scratch_directory& game) {
       game_of(game, "zp_bull.ans");
       write_file(game.file("player.dat"), purge_night_players);
       write_file(game.file("player.bak"), "half a purge");
     }},
    {"leftover_that_is_the_player_file",
     [](const scratch_directory& game) {
       game_of(game, "zp_bull.ans");
       write_file(game.file("player.dat"), purge_night_players);
       // A hard link, so both names are one inode and a write through either changes the player
       // file. A case with a player.bak of its own goes on; this one stops before the scores.
       ASSERT_EQ(link(game.file("player.dat").c_str(), game.file("player.bak").c_str()), 0);
     },
     true},
    {"dos_upper_case_names",
     [](const scratch_directory& game) {
       game_of(game, "zp_bull.ans");
       write_file(game.file("PLAYER.DAT"), purge_night_players);
       write_file(game.file("PLAYER.OLD"), player_bytes("Mar", 3, 7));
       write_file(game.file("ZP_BULL.DAT"), alltime_bytes("Longtime Holder", 500));
     },
     false, "PLAYER.DAT"},
    {"dos_upper_case_names_without_an_archive",
     [](const scratch_directory& game) {
       game_of(game, "zp_bull.ans");
       write_file(game.file("PLAYER.DAT"), purge_night_players);
     },
     false, "PLAYER.DAT"},
    // The night cannot save zp_bull.dat there, and the look must say so.
    {"directory_the_run_may_read_but_not_write",
     [](const scratch_directory& game) {
       game_of(game, "zp_bull.ans");
       write_file(game.file("player.dat"), may_players);
       // Root owns the scratch directory, so mode 0755 lets account 65534 list and enter it but
       // make no file there.
       ASSERT_EQ(chmod(game.path().c_str(), 0755), 0);
     },
     false, "player.dat", true, 65534},
    {"purge_killed_with_its_archive_in_place",
     [](const scratch_directory& game) {
       game_of(game, "zp_bull.ans");
       write_file(game.file("player.dat"), purge_night_players);
       write_file(game.file("player.old"), player_bytes("Mar", 3, 7));
       purge_killed_at(game, "archive installed");
     }},
    {"purge_killed_after_its_player_file",
     [](const scratch_directory& game) {
       game_of(game, "zp_bull.ans");
       write_file(game.file("player.dat"), purge_night_players);
       write_file(game.file("player.old"), player_bytes("Mar", 3, 7));
       purge_killed_at(game, "after_check");
     }},
    {"purge_killed_while_adding_to_an_archive",
     [](const scratch_directory& game) {
       game_of(game, "zp_bull.ans");
       write_file(game.file("player.dat"), purge_night_players);
       // This archive holds a record of April too, so the purge adds to it instead of replacing
       // it: one record there and two moved make three.
       write_file(game.file("player.old"), player_bytes("Apr Zed", 4, 999));
       purge_killed_at(game, "archive installed");
     }},
    {"configured_path_with_control_bytes",
     [](const scratch_directory& game) {
       write_file(game.file("zarko.cfg"),
                  configuration("ANSI", "zp\033[31m\x01\x7F.ans", "zp_bull.txt"));
       write_file(game.file("player.dat"), may_players);
     }},
    {"one_record",
     [](const scratch_directory& game) {
       game_of(game, "zp_bull.ans");
       // A count of one, for which the look must say "record" and not "records". The next case
       // does the same for the purge line.
       write_file(game.file("player.dat"), player_bytes("Cyd", 5, 300));
     }},
    {"one_record_purged",
     [](const scratch_directory& game) {
       game_of(game, "zp_bull.ans");
       write_file(game.file("player.dat"),
                  player_bytes("Old Ann", 4, 800) + player_bytes("Cyd", 5, 300));
     }},
    {"no_player_file", [](const scratch_directory& game) { game_of(game, "zp_bull.ans"); }},
    {"dos_path_for_the_bulletin",
     [](const scratch_directory& game) {
       game_of(game, "C:\\WC30\\BULL\\ZARKO.BBS");
       write_file(game.file("player.dat"), purge_night_players);
     }},
};

using states = std::map<std::string, entry_state>;

// Whole records of a file as a snapshot holds it; -1 where there is none.
long long records_in(const states& seen, const std::string& name) {
  // A record is 40 bytes, and a part of one at the end is dropped: 204 bytes are 5 records. The -1
  // keeps a missing file apart from an empty one, which gives 0.
  const auto found = seen.find("./" + name);
  return found == seen.end() ? -1 : static_cast<long long>(found->second.bytes.size() / 40);
}

bool same_bytes(const states& before, const states& after, const std::string& name) {
  const auto was = before.find("./" + name);
  const auto is = after.find("./" + name);
  // Missing on both sides counts as the same, and missing on one side as different, so a file that
  // the night creates is a change.
  if (was == before.end() || is == after.end()) {
    return was == before.end() && is == after.end();
  }
  return was->second.bytes == is->second.bytes;
}

// A name as the program prints it: control bytes shown as '?'.
std::string masked(const std::string& name) {
  std::string shown = name;
  for (char& c : shown) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      c = '?';
    }
  }
  return shown;
}

// The entry of the directory a printed name stands for, "" if none.
std::string entry_shown_as(const states& seen, const std::string& shown) {
  // Masking cannot be undone, since several bytes become the same '?'. So each real name is masked
  // and compared instead. The first fit in name order wins, and the directory's own "." is passed
  // over.
  for (const auto& entry : seen) {
    if (starts_with(entry.first, "./") && masked(entry.first.substr(2)) == shown) {
      return entry.first.substr(2);
    }
  }
  return "";
}

// What the real run did and printed, for the look's lines to be held to.
struct night_seen {
  // The fields are filled by position in the test, in this order. The path is the canonical one,
  // as the look prints it.
  std::string directory;
  states before;
  states after;
  std::vector<std::string> said;  // its lines on standard output
  std::string console;            // standard error
};

bool said_error_about(const night_seen& night, const std::string& name) {
  // The name may stand anywhere in an error line, so a part such as ".tmp" will do as well.
  for (const std::string& line : night.said) {
    if (starts_with(line, "Error ") && line.find(name) != std::string::npos) {
      return true;
    }
  }
  return false;
}

// What the look's lines claimed, for its JSON to be held to.
struct look_claims {
  bool undone = false;  // a stopped purge, undone before the night's
  // Stays 0 if no purge line is read, which is then what the JSON must give as records_moved.
  long long moved = 0;
  std::string alltime;  // "<name> <score>", or "none"
};

const char* const previous_archive = "player.old.prev";

// Holds one line of the dry run's own to what the night did; false for a
// line no check here reads.
bool check_fact(const std::string& line, const night_seen& night, look_claims& claims) {
  // The patterns go from the particular to the general, and regex_match must fit the whole line.
  // The one for a bulletin accepts any name before its colon, so it comes last. Each try refills
  // m, so its groups are read before the next pattern is tried. A false return makes the caller
  // report the line.
  std::smatch m;
  if (starts_with(line, "Directory: ")) {
    EXPECT_EQ(line, "Directory: " + night.directory);
    return true;
  }
  if (line == "Stopped purge: would be undone before tonight's purge") {
    claims.undone = true;
    // At least 0 means the file was there, even if empty, and -1 afterwards that it is gone:
    // undoing the stopped purge must use up the earlier archive.
    EXPECT_GE(records_in(night.before, previous_archive), 0) << line;
    EXPECT_EQ(records_in(night.after, previous_archive), -1) << line;
    return true;
  }
  if (std::regex_match(line, m, std::regex("(.+): would be removed"))) {
    EXPECT_NE(night.before.count("./" + m.str(1)), 0u) << line;
    EXPECT_EQ(night.after.count("./" + m.str(1)), 0u) << line;
    return true;
  }
  if (std::regex_match(line, m,
                       std::regex("(.+): none here; the bulletins would show no players"))) {
    EXPECT_EQ(records_in(night.before, m.str(1)), -1) << line;
    EXPECT_EQ(records_in(night.after, m.str(1)), -1) << line;
    return true;
  }
  if (std::regex_match(line, m, std::regex("(.+): ([0-9]+) (records?)"))) {
    const long long count = std::stoll(m.str(2));
    // Held to the files before the night, as the purge takes records out of this one.
    EXPECT_EQ(records_in(night.before, m.str(1)), count) << line;
    EXPECT_EQ(m.str(3), count == 1 ? "record" : "records") << line;
    return true;
  }
  if (line == "Purge: none") {
    EXPECT_EQ(night.console.find("Purging: "), std::string::npos) << line;
    return true;
  }
  // The archive's name is matched as short as possible. A greedy match would swallow ", replacing
  // its 1", as that part is optional, and leave group 5 empty. With it, group 3 is player.old,
  // group 5 is 1 and group 6 the player file.
  const std::regex moved(
      "Purge: ([0-9]+) (records?) to (.+?)(, replacing its ([0-9]+))?, unless the game holds (.+) "
      "then");
  const std::regex added(
      "Purge: ([0-9]+) (records?) added to (.+) \\(([0-9]+) there\\), unless the game holds (.+) "
      "then");
  // The two patterns number their groups differently: the player file is group 6 here and group 5
  // in the other. The second is tried only when this one fails, so m holds the groups of the one
  // that fitted.
  const bool moving = std::regex_match(line, m, moved);
  if (moving || std::regex_match(line, m, added)) {
    const long long count = std::stoll(m.str(1));
    const std::string archive = m.str(3);
    const std::string player_file = moving ? m.str(6) : m.str(5);
    claims.moved = count;
    EXPECT_EQ(m.str(2), count == 1 ? "record" : "records") << line;
    EXPECT_NE(night.console.find("Purging: " + player_file + "  ( " + m.str(1) +
                                 (moving ? " to " : " added to ") + archive + " )"),
              std::string::npos)
        << line << " against " << night.console;
    // With five records of which two are due to go, three must be left.
    EXPECT_EQ(records_in(night.after, player_file), records_in(night.before, player_file) - count)
        << line;
    // The archive it replaces or adds to is the one a stopped purge's undo
    // puts back.
    const long long held = records_in(night.before, claims.undone ? previous_archive : archive);
    if (moving) {
      EXPECT_EQ(records_in(night.after, archive), count) << line;
      // Without the "replacing" part the expected count is -1, the value records_in gives for no
      // archive. So the look must name a replaced archive when there was one, and must not when
      // there was none.
      EXPECT_EQ(m[5].matched ? std::stoll(m.str(5)) : -1, held) << line;
    } else {
      EXPECT_EQ(held, std::stoll(m.str(4))) << line;
      EXPECT_EQ(records_in(night.after, archive), held + count) << line;
    }
    return true;
  }
  if (std::regex_match(line, m,
                       std::regex("All-time high: (.+) \\((.+) (would change|unchanged)\\)"))) {
    const std::string file = m.str(2);
    claims.alltime = m.str(1);
    // Taken once, since both the claim and the stored score below are judged by it.
    const bool kept_as_was = same_bytes(night.before, night.after, file);
    if (m.str(3) == "unchanged") {
      EXPECT_NE(night.before.count("./" + file), 0u) << line;
      EXPECT_TRUE(kept_as_was) << line;
    } else if (kept_as_was) {
      // Only a night that then failed to save it, and said so, leaves it.
      EXPECT_TRUE(said_error_about(night, ".tmp") || said_error_about(night, file)) << line;
    }
    // Passed over when the look foretold a change which the night then could not save: the file,
    // if there is one, still has the old high and says nothing of the claim.
    if (!kept_as_was || m.str(3) == "unchanged") {
      const std::string stored = night.after.at("./" + file).bytes;
      const std::string holder = stored.substr(0, stored.find('\0'));
      // The score is the two bytes at 30, low byte first and signed: 0x84 0x03 is 0x0384, or 900,
      // and 0xFB 0xFF is -5. The casts to unsigned char keep a low byte such as 0x84 from
      // spreading its sign over the high one.
      const int high = static_cast<std::int16_t>(static_cast<unsigned char>(stored[30]) |
                                                 (static_cast<unsigned char>(stored[31]) << 8));
      // A stored name of one blank with a score of 0 stands for no holder, which the look words as
      // "none".
      EXPECT_EQ(claims.alltime,
                holder == " " && high == 0 ? "none" : holder + " " + std::to_string(high))
          << line;
    }
    return true;
  }
  if (std::regex_match(line, m, std::regex("(.+): (would change|unchanged)"))) {
    const std::string shown = m.str(1);
    // Looked up after the night, since a bulletin written for the first time is not in the earlier
    // snapshot.
    const std::string bulletin = entry_shown_as(night.after, shown);
    EXPECT_NE(bulletin, "") << line << ": no such file after the night";
    EXPECT_NE(night.console.find("Writing: " + shown + "  ( "), std::string::npos) << line;
    if (!bulletin.empty()) {
      // True both ways: the bytes must differ if a change was foretold, and must be equal if not.
      EXPECT_EQ(!same_bytes(night.before, night.after, bulletin), m.str(2) == "would change")
          << line;
    }
    return true;
  }
  return starts_with(line, "Kind: ") || starts_with(line, "Top ten: ");
}

class look_first : public testing::TestWithParam<night_case> {};

// The order carries the test: snapshot, dry run, JSON view, and only then the real night, which
// changes the files. What the views said is afterwards held to what the night printed and left
// behind.
TEST_P(look_first, changes_nothing_and_agrees_with_the_night) {
  const night_case& c = GetParam();
  if (c.needs_root && geteuid() != 0) {
    GTEST_SKIP() << "needs root to hand files to another account";
  }
  if (c.account != 0 && !zp_test::can_run_as_other_accounts()) {
    GTEST_SKIP() << "needs root and setpriv to run as another account";
  }
  scratch_directory game;
  // Passed to as_account and kept apart from the game, so that nothing put there for the other
  // account can show in the game's snapshots.
  scratch_directory bin;
  c.prepare(game);
  if (testing::Test::HasFatalFailure()) {
    return;
  }
  // The three runs differ in their arguments alone: same program, account, directory and date.
  // Otherwise a difference in their output would prove nothing.
  const auto run = [&](const std::vector<std::string>& arguments) {
    run_request request;
    if (c.account != 0) {
      request = zp_test::as_account(bin, c.account, c.account, arguments);
    } else {
      request.program = zp_test::dated_program_path();
      request.arguments = arguments;
    }
    request.directory = game.path();
    request.environment = {test_date};
    return zp_test::run_program(request);
  };
  const auto before = snapshot(game);
  const run_result dry = run({"zarko.cfg", "--dry-run"});
  EXPECT_EQ(snapshot(game), before) << "the dry run changed the directory";
  const run_result json = run({"--json", "zarko.cfg"});
  EXPECT_EQ(snapshot(game), before) << "the JSON view changed the directory";
  const run_result real = run({"zarko.cfg"});

  // The real run's lines, with the banner's line feeds and the colour reset.
  ASSERT_TRUE(starts_with(real.out, banner_output)) << real.out;
  std::string said = real.out.substr(banner_output.size());
  ASSERT_GE(said.size(), colour_reset.size());
  ASSERT_EQ(said.substr(said.size() - colour_reset.size()), colour_reset);
  said.erase(said.size() - colour_reset.size());

  const std::vector<std::string> dry_lines = lines_of(dry.out);
  // What is left of the dry run without its own facts must be the real run's lines, in the same
  // order and number, errors included.
  std::vector<std::string> shared;
  for (const std::string& line : dry_lines) {
    if (!is_fact(line)) {
      shared.push_back(line);
    }
  }
  EXPECT_EQ(dry.status, real.status);
  EXPECT_EQ(shared, lines_of(said));
  EXPECT_EQ(dry.err.find("\n\n\n"), 0u) << "the banner's line feeds go to the console";
  // A name from the configuration or the directory is never printed raw.
  for (const std::string& text : {dry.out, said}) {
    EXPECT_EQ(std::count_if(text.begin(), text.end(),
                            [](char byte) {
                              // Bytes from 0x80 up are let through, as only control bytes are
                              // masked. The cast keeps them from counting as below 0x20 where char
                              // is signed.
                              return (static_cast<unsigned char>(byte) < 0x20 && byte != '\n') ||
                                     byte == '\x7F';
                            }),
              0)
        << text;
  }
  if (c.stops_before_the_scores) {
    // Stopped before the scores: neither view had more to say.
    EXPECT_EQ(json.status, 1);
    EXPECT_EQ(json.out, said);
    return;
  }

  // Each of the dry run's own lines, held to what the night did.
  night_seen night{std::filesystem::canonical(game.path()).string(), before, snapshot(game),
                   lines_of(said), real.err};
  look_claims claims;
  for (const std::string& line : dry_lines) {
    if (is_fact(line)) {
      EXPECT_TRUE(check_fact(line, night, claims)) << "a line no check reads: " << line;
    }
  }
  // What the night did that the look must have foretold.
  if (records_in(before, previous_archive) >= 0 && records_in(night.after, previous_archive) < 0) {
    EXPECT_TRUE(claims.undone ||
                std::find(dry_lines.begin(), dry_lines.end(),
                          std::string(previous_archive) + ": would be removed") != dry_lines.end())
        << dry.out;
  }
  const std::size_t purging = real.err.find("Purging: ");
  // With no purge on the console, the look must have a Purge line; with one, that line must not
  // read "none". A line missing on a night that purges shows further down, where the moved count
  // of 0 meets the console's number.
  EXPECT_NE(fact(dry_lines, "Purge: "), purging == std::string::npos ? "" : "none");
  for (std::size_t at = 0; (at = real.err.find("Writing: ", at)) != std::string::npos;) {
    // Moves past the word just found, so that the next search finds the next bulletin and the loop
    // ends.
    at += std::strlen("Writing: ");
    const std::string shown = real.err.substr(at, real.err.find("  ( ", at) - at);
    // A bulletin the night sets out to write may be foretold in three ways: as changing, as
    // unchanged, or by the error that will stop it.
    const bool told = std::any_of(dry_lines.begin(), dry_lines.end(), [&](const std::string& l) {
      return l == shown + ": would change" || l == shown + ": unchanged" ||
             (starts_with(l, "Error ") && l.find(shown) != std::string::npos);
    });
    EXPECT_TRUE(told) << "the look says nothing of " << shown;
  }
  const std::string player_path = std::string("./") + c.player_file;
  const std::string count_fact = fact(dry_lines, std::string(c.player_file) + ": ");
  if (before.count(player_path) == 0) {
    EXPECT_EQ(count_fact, "none here; the bulletins would show no players");
  } else {
    EXPECT_NE(count_fact, "") << c.player_file << " is not named as the game spells it";
  }

  // The JSON: each of its fields, held to the dry run's lines and the night.
  EXPECT_EQ(json.status, 0);
  // One line comes back for each of the seven items, in this order. The sorted list of keys also
  // fails the test if the object gains or loses a field.
  const zp_test::strict_reading fields = zp_test::read_json_strictly(
      json.out,
      "[sorted(d.keys()), d['month'], d['month_name'], d['alltime']['name'], "
      "d['alltime']['score'], d['records_moved'], d['last_month']]");
  ASSERT_TRUE(fields.parsed) << fields.fault << json.out;
  ASSERT_EQ(fields.lines.size(), 7u);
  EXPECT_EQ(fields.lines[0],
            "[\"alltime\",\"last_month\",\"month\",\"month_name\",\"records_moved\",\"top_ten\"]");
  EXPECT_EQ(fields.lines[1], "5");
  EXPECT_EQ(fields.lines[2], "\"May\"");
  // Starts at 0, since this line is a bare string, where json_top_ten's lines have a bracket
  // before it.
  std::size_t at = 0;
  const std::string holder = json_string_bytes(fields.lines[3], at);
  // The JSON gives no holder as an empty name with a score of 0, where the look's line says
  // "none".
  EXPECT_EQ(claims.alltime,
            holder.empty() && fields.lines[4] == "0" ? "none" : holder + " " + fields.lines[4]);
  EXPECT_EQ(fields.lines[5], std::to_string(claims.moved));
  if (purging != std::string::npos) {
    // The console writes "( 2 to" or "( 2 added to", so the number runs from past the bracket and
    // its blank to the next blank.
    const std::size_t count_at = real.err.find("( ", purging) + 2;
    EXPECT_EQ(fields.lines[5], real.err.substr(count_at, real.err.find(' ', count_at) - count_at));
  }
  // Last month as foreseen is last month as the archive the night left has it.
  const zp_test::strict_reading after_the_night =
      zp_test::read_json_strictly(run({"--json", "zarko.cfg"}).out, "[d['last_month']]");
  ASSERT_TRUE(after_the_night.parsed) << after_the_night.fault;
  EXPECT_EQ(after_the_night.lines, std::vector<std::string>{fields.lines[6]});

  // The JSON's standings are the plain bulletin's rows and the dry run's.
  const std::vector<standing> standings = json_top_ten(json.out);
  // Where the night could write the plain copy at all.
  if (file_exists(game.file("zp_bull.txt"))) {
    const std::vector<standing> rows = plain_rows(read_file(game.file("zp_bull.txt")));
    ASSERT_EQ(standings.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      // The JSON has the name whole, while the bulletin's is cut, masked and padded, so the JSON's
      // name is put through the same steps first.
      EXPECT_EQ(as_plain_shows(standings[i].name), rows[i].name) << i;
      EXPECT_EQ(standings[i].score, rows[i].score) << i;
    }
  }
  EXPECT_EQ(std::count_if(dry_lines.begin(), dry_lines.end(),
                          [](const std::string& line) { return starts_with(line, "Top ten: "); }),
            static_cast<long>(standings.size()));
  for (std::size_t i = 0; i < standings.size(); ++i) {
    EXPECT_EQ(
        fact(dry_lines, "Top ten: " + std::string(i < 9 ? " " : "") + std::to_string(i + 1) + " "),
        standings[i].name + " " + std::to_string(standings[i].score));
  }
}

// googletest makes test names of these, so a case's name must be unique in its table and use
// letters, digits and underscores alone.
INSTANTIATE_TEST_SUITE_P(nights, look_first, testing::ValuesIn(night_cases),
                         [](const auto& info) { return std::string(info.param.name); });

struct kind_case {
  const char* name;
  std::string line_6;
  std::string line_8;
  std::string told;
};

void PrintTo(const kind_case& c, std::ostream* out) {
  *out << c.name;
}

const kind_case kind_cases[] = {
    {"speed_of_a_shifted_configuration", "38400", "zp_bull.txt",
     "Kind: ANSI and a plain copy (line 6 reads \"38400\")"},
    {"wildcat_without_its_3", "WILDCAT", "zp_bull.txt",
     "Kind: ANSI, no plain copy (line 6 reads \"WILDCAT\", a beginning of WILDCAT3)"},
    {"wildcat_in_lower_case", "wildcat", "zp_bull.txt",
     "Kind: ANSI, no plain copy (line 6 reads \"wildcat\", a beginning of WILDCAT3)"},
    {"wildcat3", "WILDCAT3", "zp_bull.txt",
     "Kind: Wildcat! @-codes, no plain copy (line 6 reads \"WILDCAT3\")"},
    {"wildcat3_and_a_blank", "WILDCAT3 ", "zp_bull.txt",
     "Kind: Wildcat! @-codes and a plain copy (line 6 reads \"WILDCAT3 \")"},
    {"empty_kind", "", "zp_bull.txt", "Kind: ANSI, no plain copy (line 6 is empty)"},
    {"no_plain_path", "ANSI", "",
     "Kind: ANSI, no plain copy (line 6 reads \"ANSI\"; line 8 is empty)"},
};

class look_first_kind : public testing::TestWithParam<kind_case> {};

// Told just before the bulletins' own lines, and what the night then writes.
TEST_P(look_first_kind, says_how_line_6_was_read) {
  const kind_case& c = GetParam();
  scratch_directory game;
  write_file(game.file("zarko.cfg"), configuration(c.line_6, "zp_bull.ans", c.line_8));
  write_file(game.file("player.dat"), may_players);
  const auto run = [&](const std::vector<std::string>& arguments) {
    return zp_test::run_dated(game.path(), arguments, "2024-05-03");
  };
  // Looked at before the night, while no bulletin exists yet, so the line after this one must
  // foretell a change.
  const std::vector<std::string> lines = lines_of(run({"--dry-run", "zarko.cfg"}).out);
  const auto told = std::find(lines.begin(), lines.end(), c.told);
  ASSERT_NE(told, lines.end()) << lines.size();
  // The line after the found one is read next, so it has to exist.
  ASSERT_NE(told + 1, lines.end());
  EXPECT_EQ(told[1], "zp_bull.ans: would change");

  ASSERT_EQ(run({"zarko.cfg"}).status, 0);
  const bool wildcat = starts_with(c.told, "Kind: Wildcat!");
  // The code "@0D@" stands in a bulletin with Wildcat! codes and must be missing from an ANSI one.
  // So the sentence is checked against the file and not just against the table.
  EXPECT_EQ(read_file(game.file("zp_bull.ans")).find("@0D@") != std::string::npos, wildcat);
  EXPECT_EQ(file_exists(game.file("zp_bull.txt")),
            c.told.find(" and a plain copy") != std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(line_6, look_first_kind, testing::ValuesIn(kind_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// Every call by which a run could change a file, a lease or what is on disk.
std::string changing_call(const std::string& line) {
  // The call's name lies between the first bracket and the last blank before it: in "123
  // openat(AT_FDCWD, ..." that is "openat", with the process number dropped. A line without a
  // bracket shows no call and passes.
  const std::size_t open = line.find('(');
  if (open == std::string::npos) {
    return "";
  }
  std::size_t start = line.rfind(' ', open);
  start = start == std::string::npos ? 0 : start + 1;
  const std::string call = line.substr(start, open - start);
  const std::string arguments = line.substr(open + 1);
  if (call == "openat" || call == "open") {
    // Opening a file to read it is no change. One of these flags makes it one, and the whole line
    // is returned so that the failure shows it.
    for (const char* flag : {"O_WRONLY", "O_RDWR", "O_CREAT", "O_TRUNC"}) {
      if (arguments.find(flag) != std::string::npos) {
        return line;
      }
    }
    return "";
  }
  if (call == "write" || call == "pwrite64") {
    // Standard output and standard error are where a view prints. The comma matters: without it,
    // descriptor 10 would pass for 1.
    return starts_with(arguments, "1,") || starts_with(arguments, "2,") ? "" : line;
  }
  if (call == "fcntl") {
    return arguments.find("F_SETLEASE") != std::string::npos ? line : "";
  }
  // Prefixes take in the variants of a call, such as renameat2 or unlinkat. The names in the next
  // list are matched whole.
  for (const char* prefix :
       {"rename", "link", "unlink", "mkdir", "fchmod", "fchown", "chmod", "chown", "symlink"}) {
    if (starts_with(call, prefix)) {
      return line;
    }
  }
  for (const char* name :
       {"ftruncate", "truncate", "fallocate", "utimensat", "fsync", "fdatasync", "creat"}) {
    if (call == name) {
      return line;
    }
  }
  return "";
}

// A snapshot could miss a change that is undone exactly; a trace shows the call itself. The
// archive and the leftovers planted here give each view something that a real run might move or
// remove.
TEST(look_first_trace, neither_view_makes_a_changing_call) {
  std::string why;
  if (!zp_test::strace_can_trace(why)) {
    GTEST_SKIP() << why;
  }
  for (const char* view : {"--dry-run", "--json"}) {
    SCOPED_TRACE(view);
    scratch_directory game;
    game_of(game, "zp_bull.ans");
    write_file(game.file("player.dat"), purge_night_players);
    write_file(game.file("player.old"), player_bytes("Mar", 3, 7));
    write_file(game.file("zp_bull.bak"), "");
    write_file(game.file("player.bak"), "a leftover");
    const std::string trace = game.file("trace.txt");
    run_request request;
    request.program = zp_test::strace_program;
    // With -f, processes the program starts are traced too. The trace is written into the game's
    // directory, by strace and not by the view, so no snapshots are compared here.
    request.arguments = {"-f", "-o", trace, zp_test::dated_program_path(), view, "zarko.cfg"};
    request.directory = game.path();
    // A sanitizer build's leak check cannot run under a tracer.
    request.environment = {test_date, "ASAN_OPTIONS=detect_leaks=0"};
    const run_result result = zp_test::run_program(request);
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string calls = read_file(trace);
    // An empty trace would pass the loop below without checking a thing, so it must first show
    // that the player file was reached.
    ASSERT_NE(calls.find("player.dat"), std::string::npos) << "the trace saw no run";
    for (const std::string& line : lines_of(calls)) {
      EXPECT_EQ(changing_call(line), "");
    }
  }
}

}  // namespace

namespace {

std::string json_of(const scratch_directory& game) {
  run_request request;
  request.program = zp_test::dated_program_path();
  request.arguments = {"--json", "zarko.cfg"};
  request.directory = game.path();
  request.environment = {test_date};
  const run_result result = zp_test::run_program(request);
  // EXPECT and not ASSERT, as ASSERT returns without a value and so cannot stand in a function
  // that returns a string.
  EXPECT_EQ(result.status, 0) << result.out;
  EXPECT_TRUE(zp_test::is_strict_json(result.out));
  return result.out;
}

// Names of every byte but NUL come back whole, unmasked, from any JSON reader.
TEST(look_first_json, every_name_byte_survives_a_json_reader) {
  scratch_directory game;
  game_of(game, "zp_bull.ans");
  std::string players;
  std::vector<std::string> names;
  // Eight names cover 1 to 255: seven of 33 bytes and a last one of 24, from 232. All fit into a
  // top ten, and the scores fall from 999 to 768, so the standings keep the order of the file.
  for (int first = 1; first <= 255; first += 33) {
    std::string name;
    for (int byte = first; byte < first + 33 && byte <= 255; ++byte) {
      name += static_cast<char>(byte);
    }
    names.push_back(name);
    players += player_bytes(name, 5, 1000 - first);
  }
  write_file(game.file("player.dat"), players);
  const std::string json = json_of(game);
  ASSERT_EQ(json.back(), '\n');
  const std::vector<standing> standings = json_top_ten(json);
  ASSERT_EQ(standings.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(standings[i].name, names[i]) << i;
  }
}

TEST(look_first_json, the_whole_object) {
  scratch_directory game;
  game_of(game, "zp_bull.ans");
  // One name carries what JSON has to escape: quotes, a backslash and control bytes, and 0x82,
  // which comes out as UTF-8 C3 A9. Old Ann's 800 is above the rest, yet she is due to be purged:
  // she counts under last_month and records_moved, and the high is 300.
  write_file(game.file("player.dat"), player_bytes("Old Ann", 4, 800) +
                                          player_bytes("Say \"hi\" \\o/ \x01\x7F\x82", 5, 300) +
                                          player_bytes("An Exactly Thirty-Three Byte Name", 5, -5));
  EXPECT_EQ(json_of(game),
            "{\"month\":5,\"month_name\":\"May\",\"alltime\":{\"name\":\"Say \\\"hi\\\" \\\\o/ "
            "\\u0001\\u007f\xC3\xA9\",\"score\":300},\"top_ten\":[{\"rank\":1,\"name\":\"Say "
            "\\\"hi\\\" \\\\o/ \\u0001\\u007f\xC3\xA9\",\"score\":300},{\"rank\":2,\"name\":\"An "
            "Exactly Thirty-Three Byte Name\",\"score\":-5}],\"records_moved\":1,"
            "\"last_month\":{\"month\":4,\"month_name\":\"April\",\"top_ten\":[{\"rank\":1,"
            "\"name\":\"Old Ann\",\"score\":800}]}}\n");

  // With no player and no zp_bull.dat there is no holder.
  scratch_directory empty;
  // Without a player file or an archive the object keeps all its fields: an empty name and 0, an
  // empty list, and null for last month.
  game_of(empty, "zp_bull.ans");
  EXPECT_EQ(json_of(empty),
            "{\"month\":5,\"month_name\":\"May\",\"alltime\":{\"name\":\"\",\"score\":0},"
            "\"top_ten\":[],\"records_moved\":0,\"last_month\":null}\n");
}

struct placement_case {
  const char* name;
  std::vector<std::string> arguments;
  const char* output_start;
};

void PrintTo(const placement_case& c, std::ostream* out) {
  *out << c.name;
}

const placement_case placement_cases[] = {
    {"dry_run_after", {"zarko.cfg", "--dry-run"}, "Directory: "},
    {"short_dry_run_before_beside_its_file", {"-n", "zarko.cfg"}, "Directory: "},
    {"json_after", {"zarko.cfg", "--json"}, "{\"month\":5,"},
    {"json_before_with_a_further_argument", {"--json", "zarko.cfg", "extra"}, "{\"month\":5,"},
    // A lone "-" names no option: it is a further argument, ignored.
    {"dry_run_with_a_lone_dash", {"--dry-run", "zarko.cfg", "-"}, "Directory: "},
};

class look_first_options : public testing::TestWithParam<placement_case> {};

TEST_P(look_first_options, are_taken_before_or_after_the_configuration) {
  const placement_case& c = GetParam();
  scratch_directory game;
  game_of(game, "zp_bull.ans");
  // A file that bears the option's own name. If "-n" were taken for the configuration because such
  // a file exists, the output would not begin with the directory line.
  write_file(game.file("-n"), "not a configuration");
  write_file(game.file("player.dat"), purge_night_players);
  const auto before = snapshot(game);
  run_request request;
  request.program = zp_test::dated_program_path();
  request.arguments = c.arguments;
  request.directory = game.path();
  request.environment = {test_date};
  const run_result result = zp_test::run_program(request);
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(starts_with(result.out, c.output_start)) << result.out;
  EXPECT_EQ(result.out.find('\033'), std::string::npos) << "no colour reset on standard output";
  EXPECT_EQ(snapshot(game), before);
}

INSTANTIATE_TEST_SUITE_P(placements, look_first_options, testing::ValuesIn(placement_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A run in progress is told at once, in the run's own line.
// What a run holds: its lock file, or, before the first night made one,
// the directory, as a run that cannot write the directory locks it.
struct held_lock {
  const char* name;
  const char* locked;  // relative to the game's directory
  const char* told;    // the name the refusal gives, "" for the directory's
};

void PrintTo(const held_lock& c, std::ostream* out) {
  *out << c.name;
}

const held_lock held_locks[] = {
    {"lock_file", "zp_bull.lck", "zp_bull.lck"},
    {"directory_before_a_lock_file", ".", ""},
};

class look_first_lock : public testing::TestWithParam<held_lock> {};

TEST_P(look_first_lock, a_run_in_progress_is_told_without_waiting) {
  const held_lock& c = GetParam();
  scratch_directory game;
  game_of(game, "zp_bull.ans");
  write_file(game.file("player.dat"), purge_night_players);
  // For the directory's case no lock file may exist, since the point is what a look does before
  // there is one.
  if (c.told[0] != '\0') {
    write_file(game.file(c.locked), "");
  }
  // Reading is enough for flock, and a directory can be opened in no other way. The close-on-exec
  // flag keeps the started program from inheriting this descriptor, and with it a share in the
  // very lock it should find held.
  const int held = open(game.file(c.locked).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
  run_request request;
  request.program = zp_test::dated_program_path();
  request.arguments = {"--dry-run", "zarko.cfg"};
  request.directory = game.path();
  request.environment = {test_date, "ZP_BULL_TEST_WAIT_SECONDS=20"};
  const std::time_t start = std::time(nullptr);
  const run_result result = zp_test::run_program(request);
  // The wait is set to 20 seconds, so a look that sat it out would fail here, while a slow machine
  // still has several seconds to spare.
  EXPECT_LT(std::time(nullptr) - start, 10);
  close(held);
  EXPECT_EQ(result.status, 1);
  const std::vector<std::string> lines = lines_of(result.out);
  ASSERT_EQ(lines.size(), 2u) << result.out;
  // The refusal names the lock file as it is spelled here, but a locked directory by its canonical
  // path.
  const std::string told =
      c.told[0] != '\0' ? c.told : std::filesystem::canonical(game.path()).string();
  EXPECT_EQ(lines[1], "Error locking " + told + ": another run of zp_bull is using it");
}

INSTANTIATE_TEST_SUITE_P(holders, look_first_lock, testing::ValuesIn(held_locks),
                         [](const auto& info) { return std::string(info.param.name); });

// The lines a look shares with the night that follows it: the look's own
// facts aside, and the night's banner line feeds and colour reset.
void expect_the_look_to_agree(const run_request& look, const run_request& night) {
  // The look has to run first: the night changes the directory, and a look after it would describe
  // another one.
  const run_result dry = zp_test::run_program(look);
  const run_result real = zp_test::run_program(night);
  ASSERT_TRUE(starts_with(real.out, banner_output)) << real.out;
  std::string said = real.out.substr(banner_output.size());
  ASSERT_GE(said.size(), colour_reset.size());
  said.erase(said.size() - colour_reset.size());
  std::vector<std::string> shared;
  for (const std::string& line : lines_of(dry.out)) {
    if (!is_fact(line)) {
      shared.push_back(line);
    }
  }
  EXPECT_EQ(dry.status, real.status) << dry.out;
  EXPECT_EQ(shared, lines_of(said)) << dry.out;
}

// Root's folder, which another account may read and search but not write:
// the look foresees each file the night then cannot make.
TEST(look_first_unwritable, a_directory_the_run_may_only_read) {
  if (!zp_test::can_run_as_other_accounts()) {
    GTEST_SKIP() << "needs root and setpriv to run as another account";
  }
  constexpr unsigned nobody = 65534;
  scratch_directory bin;
  scratch_directory game;
  game_of(game, "zp_bull.ans");
  write_file(game.file("player.dat"), may_players);
  ASSERT_EQ(chmod(game.path().c_str(), 0755), 0);
  // Only the arguments differ between the look and the night; both run as the same account, or the
  // look would foresee what another may do.
  const auto as_nobody = [&](const std::vector<std::string>& arguments) {
    run_request request = zp_test::as_account(bin, nobody, nobody, arguments);
    request.directory = game.path();
    request.environment = {test_date};
    return request;
  };
  expect_the_look_to_agree(as_nobody({"--dry-run", "zarko.cfg"}), as_nobody({"zarko.cfg"}));
  // Shows that the night really could not write, so the agreement above was reached on the errors
  // and not on a night that went well.
  EXPECT_FALSE(file_exists(game.file("zp_bull.dat")));
}

// A plain bulletin that is a second name of a game file is refused by the
// look as by the night, though its name is no game file's.
TEST(look_first_game_file, a_bulletin_that_is_a_hard_link_to_a_game_file) {
  for (const char* game_file : {"player.dat", "player.old"}) {
    SCOPED_TRACE(game_file);
    scratch_directory game;
    game_of(game, "zp_bull.ans");
    // No April record among these, so the night has nothing to purge and both game files must keep
    // their bytes.
    write_file(game.file("player.dat"), may_players);
    write_file(game.file("player.old"), april_players);
    ASSERT_EQ(link(game.file(game_file).c_str(), game.file("zp_bull.txt").c_str()), 0);
    const std::string bytes = read_file(game.file(game_file));
    run_request request;
    request.program = zp_test::dated_program_path();
    request.directory = game.path();
    request.environment = {test_date};
    // Copied before any arguments are set, so the two requests are alike in everything else.
    run_request look = request;
    look.arguments = {"--dry-run", "zarko.cfg"};
    request.arguments = {"zarko.cfg"};
    expect_the_look_to_agree(look, request);
    EXPECT_EQ(read_file(game.file(game_file)), bytes);
  }
}

// Looks share the lock: one beside another goes on.
TEST(look_first_lock_shared, a_look_beside_another_look_goes_on) {
  scratch_directory game;
  game_of(game, "zp_bull.ans");
  write_file(game.file("player.dat"), may_players);
  write_file(game.file("zp_bull.lck"), "");
  ASSERT_EQ(chmod(game.file("zp_bull.lck").c_str(), 0660), 0);
  const int held = open(game.file("zp_bull.lck").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  // A shared lock, as another look would hold it. With LOCK_EX here the look would be refused, as
  // in the test of a run in progress.
  ASSERT_EQ(flock(held, LOCK_SH | LOCK_NB), 0);
  run_request request;
  request.program = zp_test::dated_program_path();
  request.arguments = {"--dry-run", "zarko.cfg"};
  request.directory = game.path();
  request.environment = {test_date, "ZP_BULL_TEST_WAIT_SECONDS=20"};
  const run_result result = zp_test::run_program(request);
  close(held);
  EXPECT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(result.out.find("Error locking"), std::string::npos) << result.out;
}

}  // namespace

namespace {

struct overlap_case {
  const char* name;
  bool after_a_night;  // a lock file there, or only the directory to lock
  const char* first;
  const char* second;
};

void PrintTo(const overlap_case& c, std::ostream* out) {
  *out << c.name;
}

const overlap_case overlap_cases[] = {
    {"two_dry_runs_before_a_lock_file", false, "--dry-run", "--dry-run"},
    {"two_dry_runs_beside_a_lock_file", true, "--dry-run", "--dry-run"},
    {"a_dry_run_and_the_json", true, "--dry-run", "--json"},
};

class look_first_together : public testing::TestWithParam<overlap_case> {};

// A look takes the lock shared: a second look, while the first holds it, runs
// as it would alone, and so does the first when it goes on.
TEST_P(look_first_together, two_looks_at_once_both_run) {
  const overlap_case& c = GetParam();
  scratch_directory game;
  game_of(game, "zp_bull.ans");
  write_file(game.file("player.dat"), purge_night_players);
  if (c.after_a_night) {
    // The night makes the lock file; without it the looks have the directory itself to lock.
    run_real(game);
  }
  const auto look = [&](const char* view) {
    return zp_test::run_dated(game.path(), {view, "zarko.cfg"}, "2024-05-03");
  };
  // Each view is first run alone. These outputs are the measure for the runs that overlap, and no
  // look may change what the next one sees.
  const run_result first_alone = look(c.first);
  const run_result second_alone = look(c.second);
  ASSERT_EQ(first_alone.status, 0) << first_alone.out;
  ASSERT_EQ(second_alone.status, 0) << second_alone.out;

  scratch_directory output;
  // The first look halts once it has its lock and keeps it while the second runs from start to
  // end.
  zp_test::stop_request request(game.path(), {c.first, "zarko.cfg"}, "locked", {test_date});
  request.output = output.file("first.txt");
  zp_test::stopped_run first(request);
  ASSERT_TRUE(first.stopped()) << read_file(request.output);
  const run_result second = look(c.second);
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.out, second_alone.out);
  const int ended = first.finish();
  // finish gives a wait status, not an exit code: a look ended by a signal must not pass for one
  // that returned 0.
  EXPECT_TRUE(WIFEXITED(ended) && WEXITSTATUS(ended) == 0) << ended;
  // Its console and its output share one file: the console's lines, which
  // end in a carriage return, set aside.
  const auto without_returns = [](std::string text) {
    // Done to the console's lines from the look run alone and to the shared file alike, so that
    // equal lines compare equal.
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return lines_of(text);
  };
  const std::vector<std::string> console = without_returns(first_alone.err);
  std::vector<std::string> said;
  for (const std::string& line : without_returns(read_file(request.output))) {
    if (std::find(console.begin(), console.end(), line) == console.end()) {
      said.push_back(line);
    }
  }
  EXPECT_EQ(said, lines_of(first_alone.out));
}

INSTANTIATE_TEST_SUITE_P(overlaps, look_first_together, testing::ValuesIn(overlap_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
