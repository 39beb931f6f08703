// Arbitrary kinds, paths, months, all-time records and player records through
// the whole bulletin step, in a scratch directory. Checked: which bulletins
// are made and in which layout, the messages on standard output, CR LF line
// ends, no control bytes from names (nor, in the Wildcat! bulletin, an '@'
// that could start a code), the variable lines byte for byte, and that a
// path with a game file's name is never written, nor the main bulletin's by
// the plain copy.
//
// Input, read in order and zero-filled at the end: kind length (mod 15) and
// kind bytes; for the main and then the plain path a choice byte, a length
// byte and name bytes, then for a game file's name its number and a byte
// whose bits upper-case its letters; the month as a signed byte; the 32 bytes of the
// all-time record; the rest is player.dat.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <set>
#include <string>
#include <vector>

#include "bulletins/bulletin_settings.h"
#include "bulletins/bulletins.h"
#include "driver/configuration.h"
#include "fuzz/harness.h"
#include "scores/records.h"

namespace {

using zp_fuzz::check;

int captured_output = -1;

struct input_reader {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at;

  std::uint8_t byte() {
    return at < size ? data[at++] : 0;
  }
  std::string bytes(std::size_t count) {
    std::string taken;
    for (std::size_t i = 0; i < count; ++i) {
      taken.push_back(static_cast<char>(byte()));
    }
    return taken;
  }
  std::string rest() {
    const std::string taken(reinterpret_cast<const char*>(data + at), size - at);
    at = size;
    return taken;
  }
};

// Where a bulletin path points. Only plain file names are ever created, and
// each starts with "b_" so it cannot meet the game's own files; a game file's
// name in any case, there already or not, is never written.
enum class target { nothing, missing_directory, directory, file_name, same_as_main, game_file };

struct chosen_path {
  target kind;
  std::string path;
  bool planted;  // a game file there already, holding game_file_bytes
  bool opens() const {
    return kind == target::file_name;
  }
};

const char* const game_file_names[] = {"player.dat", "player.old",     "zp_bull.dat",
                                       "player.bak", "player.old.tmp", "zp_bull.tmp"};
const std::string game_file_bytes = "the game's own";

chosen_path game_file_path(input_reader& in, std::uint8_t choice) {
  std::string name = game_file_names[in.byte() % 6];
  const std::uint8_t cases = in.byte();
  for (std::size_t i = 0; i < name.size(); ++i) {
    if ((cases >> (i % 8) & 1) != 0 && name[i] >= 'a' && name[i] <= 'z') {
      name[i] = static_cast<char>(name[i] - 'a' + 'A');
    }
  }
  // Through the directory and back, sometimes, as a path may go.
  return {target::game_file, (choice & 0x40) != 0 ? "./" + name : name, (choice & 0x80) != 0};
}

chosen_path choose_path(input_reader& in, const chosen_path* main) {
  static const char safe_characters[] = "abcdefghijklmnopqrstuvwxyz0123456789_-.";
  const std::uint8_t choice = in.byte();
  const std::size_t length = in.byte() % (zp::path_bound - 1);
  std::string name = "b_";
  for (std::size_t i = 0; i < length; ++i) {
    name.push_back(safe_characters[in.byte() % (sizeof safe_characters - 1)]);
  }
  switch (choice % 6) {
    case 0:
      return {target::nothing, "", false};
    case 1:
      return {target::missing_directory, "no_such_directory/" + name.substr(0, 100), false};
    case 2:
      return {target::directory, ".", false};
    case 4:
      if (main != nullptr) {
        return {main->opens() ? target::same_as_main : main->kind, main->path, main->planted};
      }
      [[fallthrough]];
    case 3: {
      // A name drawn twice is the main bulletin's file as well.
      const bool drawn_twice = main != nullptr && main->opens() && main->path == name;
      return {drawn_twice ? target::same_as_main : target::file_name, name, false};
    }
    default:
      return game_file_path(in, choice);
  }
}

// The one line for a path that names nothing, a missing folder, a folder, a
// game file or the main bulletin's file.
std::string open_failure(const chosen_path& path) {
  const char* reason = path.kind == target::directory      ? "Is a directory"
                       : path.kind == target::game_file    ? "is a game file"
                       : path.kind == target::same_as_main ? "the same file as line 7's bulletin"
                                                           : "No such file or directory";
  return "Error opening bulletins to write: " + path.path + ": " + reason + "\n";
}

std::string safe_text(const std::string& text, bool mark_at_sign) {
  std::string safe;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    safe.push_back(byte < 0x20 || byte == 0x7F || (mark_at_sign && c == '@') ? '?' : c);
  }
  return safe;
}

std::string c_text(const char* bytes, std::size_t most) {
  return std::string(bytes, strnlen(bytes, most));
}

std::string right_aligned(int value, std::size_t width) {
  std::string text = std::to_string(value);
  return text.size() < width ? std::string(width - text.size(), ' ') + text : text;
}

std::string name_field(const std::string& name) {
  std::string field = name.substr(0, 30);
  field.resize(30, ' ');
  return field;
}

std::string month_text(int month) {
  static const char* const names[] = {"January",   "February", "March",    "April",
                                      "May",       "June",     "July",     "August",
                                      "September", "October",  "November", "December"};
  return month >= 1 && month <= 12 ? names[month - 1] : "";
}

enum class layout { ansi, wildcat, plain };

struct layout_lines {
  const char* alltime_before_name;
  const char* alltime_before_score;
  std::size_t alltime_line;
  const char* month_before_name;
  std::size_t month_line;
  const char* entry_before_name;
  const char* entry_before_score;
  std::size_t fixed_lines;
};

const layout_lines& lines_of(layout kind) {
  static const layout_lines ansi = {"    \033[0;1;33mALL TIME HIGH SCORE: \033[00;37;1m",
                                    "   \033[00;37m",
                                    5,
                                    "    \033[8C\033[0;1;36mTop Ten scores for the month of ",
                                    8,
                                    "            \033[0;1;32m",
                                    "   \033[0;36;1m",
                                    12};
  static const layout_lines wildcat = {"    @0E@ALL TIME HIGH SCORE: @0F@",
                                       "   @07@",
                                       5,
                                       "    @0B@Top Ten scores for the month of ",
                                       8,
                                       "        @0A@",
                                       "   @0B@",
                                       12};
  static const layout_lines plain = {"    ALL TIME HIGH SCORE: ",
                                     "   ",
                                     4,
                                     "            Top Ten scores for the month of ",
                                     6,
                                     "        ",
                                     "   ",
                                     10};
  return kind == layout::ansi ? ansi : kind == layout::wildcat ? wildcat : plain;
}

void check_bulletin(const std::string& path, layout kind, const zp::top_ten& table,
                    const zp::alltime_record& alltime, int month) {
  std::string bytes;
  check(zp_fuzz::read_whole_file(path.c_str(), bytes), "a bulletin that should exist is missing");
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte == '\r') {
      check(i + 1 < bytes.size() && bytes[i + 1] == '\n', "carriage return without line feed");
      lines.push_back(bytes.substr(start, i - start));
      start = i + 2;
      ++i;
    } else if (byte == '\n') {
      check(false, "line feed without carriage return");
    } else if (byte == 0x1B) {
      check(kind == layout::ansi, "escape byte outside the ANSI bulletin");
    } else {
      check(byte >= 0x20 && byte != 0x7F, "control byte in a bulletin");
    }
  }
  check(start == bytes.size(), "last line without CR LF");
  if (kind == layout::wildcat) {
    // Every code of the layout is @XX@, two '@' each: nine codes on the fixed
    // lines, two on each entry. Any other '@' came from a name.
    const auto codes = static_cast<std::size_t>(9 + 2 * table.n);
    check(static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '@')) == 2 * codes,
          "an '@' of a name in the Wildcat! bulletin");
  }

  const layout_lines& expected = lines_of(kind);
  check(lines.size() == expected.fixed_lines + static_cast<std::size_t>(table.n),
        "wrong number of lines");
  const bool wildcat = kind == layout::wildcat;
  const std::string holder = safe_text(c_text(alltime.name, zp::alltime_name_bytes - 1), wildcat);
  check(lines[expected.alltime_line] == expected.alltime_before_name + holder +
                                            expected.alltime_before_score +
                                            std::to_string(alltime.score),
        "all-time line");
  check(lines[expected.month_line] == expected.month_before_name + month_text(month), "month line");
  std::size_t line = expected.fixed_lines;
  for (int slot = table.n; slot >= 1; --slot, ++line) {
    const std::string name = safe_text(c_text(table.slot[slot].name, zp::slot_name_bytes), wildcat);
    check(lines[line] == expected.entry_before_name + name_field(name) +
                             expected.entry_before_score + right_aligned(table.slot[slot].score, 6),
          "entry line");
  }
}

std::string captured_text() {
  check(std::fflush(stdout) == 0, "cannot flush standard output");
  std::string text;
  char block[4096];
  ssize_t got;
  off_t at = 0;
  while ((got = pread(captured_output, block, sizeof block, at)) > 0) {
    text.append(block, static_cast<std::size_t>(got));
    at += got;
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zp_fuzz::make_scratch("bulletins_fuzz");

  // Standard output goes to a memory file so each input's messages can be
  // read back; it appends, so emptying it starts every input at offset 0.
  captured_output = memfd_create("bulletins_fuzz_stdout", MFD_CLOEXEC);
  check(captured_output >= 0, "cannot make a memory file");
  check(fcntl(captured_output, F_SETFL, O_APPEND) == 0, "cannot set append mode");
  check(std::fflush(stdout) == 0 && dup2(captured_output, STDOUT_FILENO) == STDOUT_FILENO,
        "cannot capture standard output");
  // The console writes through the stream named stderr; pointing that name at
  // /dev/null silences it, while the fuzzer's and sanitizers' own reports
  // still reach descriptor 2.
  std::FILE* silent = std::fopen("/dev/null", "w");
  check(silent != nullptr, "cannot open /dev/null");
  stderr = silent;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  input_reader in{data, size, 0};
  static zp::bulletin_settings settings;
  std::memset(&settings, 0, sizeof settings);
  const std::string kind = in.bytes(in.byte() % (zp::kind_bound + 1));
  std::memcpy(settings.kind, kind.data(), kind.size());
  const chosen_path main = choose_path(in, nullptr);
  const chosen_path plain = choose_path(in, &main);
  std::memcpy(settings.bulletin_path, main.path.data(), main.path.size());
  std::memcpy(settings.plain_path, plain.path.data(), plain.path.size());
  const int month = static_cast<std::int8_t>(in.byte());
  const std::string alltime_bytes = in.bytes(zp::alltime_size);
  zp::alltime_record alltime;
  std::memcpy(alltime.name, alltime_bytes.data(), zp::alltime_name_bytes);
  alltime.score = static_cast<std::int16_t>(static_cast<std::uint8_t>(alltime_bytes[30]) |
                                            static_cast<std::uint8_t>(alltime_bytes[31]) << 8);
  const std::string players = in.rest();

  zp_fuzz::enter_scratch();
  std::set<std::string> expected_files;
  for (const chosen_path* chosen : {&main, &plain}) {
    if (chosen->kind == target::game_file && chosen->planted) {
      zp_fuzz::write_whole_file(chosen->path.c_str(), game_file_bytes);
      expected_files.insert(chosen->path.substr(chosen->path.rfind('/') + 1));
    }
  }
  check(ftruncate(captured_output, 0) == 0, "cannot empty the captured output");

  std::string upper = std::string(settings.kind);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
  const std::string wildcat_kind = "WILDCAT3";
  const bool wildcat = upper.compare(0, 8, wildcat_kind) == 0;
  const bool plain_wanted =
      !plain.path.empty() &&
      (upper.size() > wildcat_kind.size() || wildcat_kind.compare(0, upper.size(), upper) != 0);
  std::string messages;
  if (!main.opens()) {
    messages += open_failure(main);
  }
  if (plain_wanted && !plain.opens()) {
    messages += open_failure(plain);
  }

  // The table as the pass over player.dat leaves it, from every whole record.
  static zp::top_ten table;
  zp::start_top_ten(table);
  for (std::size_t at = 0; at + zp::record_size <= players.size(); at += zp::record_size) {
    zp::player_record record;
    std::memcpy(record.bytes, players.data() + at, zp::record_size);
    zp::offer_to_top_ten(table, record);
  }
  zp::sort_top_ten(table, table.n);
  const zp::run_date date{1, month, 2024, 1};
  static zp::game_directory directory;
  zp::close_game_directory(directory);
  zp::list_game_directory(directory);
  zp::write_bulletins(settings, "zarko.cfg", date, table, alltime, directory, false);
  check(upper == settings.kind, "kind not upper-cased in place");
  check(table.n >= 0 && table.n <= zp::top_ten_slots, "top ten count out of range");
  check(captured_text() == messages, "standard output");

  const bool plain_written = plain_wanted && plain.opens();
  // A plain copy at the main bulletin's path is refused: it keeps its layout.
  if (main.opens()) {
    check_bulletin(main.path, wildcat ? layout::wildcat : layout::ansi, table, alltime, month);
  }
  if (plain_written) {
    check_bulletin(plain.path, layout::plain, table, alltime, month);
  }
  if (main.opens()) {
    expected_files.insert(main.path);
  }
  if (plain_written) {
    expected_files.insert(plain.path);
  }
  check(zp_fuzz::scratch_entries() == expected_files, "unexpected files in the directory");
  for (const std::string& planted : expected_files) {
    std::string bytes;
    check(planted.compare(0, 2, "b_") == 0 ||
              (zp_fuzz::read_whole_file(planted.c_str(), bytes) && bytes == game_file_bytes),
          "a game file was written");
  }
  zp_fuzz::leave_scratch();
  return 0;
}
