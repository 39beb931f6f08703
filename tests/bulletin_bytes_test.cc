// The bytes of a run at its edges: every month of the year, names at the
// edges of their fields, the mode of a new bulletin, and bytes in kinds and
// paths that a terminal would act on or that are not ASCII.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "tests/inside_scratch_directory.h"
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

const std::string banner_output = "\n\n\n\n";
const std::string colour_reset = "\033[00;37m\n";

run_result run_on(const scratch_directory& game, const std::string& date,
                  long long file_size_limit = -1) {
  run_request request;
  request.program = zp_test::dated_program_path();
  request.arguments = {"zarko.cfg"};
  request.directory = game.path();
  request.environment = {"ZP_BULL_TEST_DATE=" + date};
  request.file_size_limit = file_size_limit;
  return zp_test::run_program(request);
}

// The plain bulletin's line for a player, and for the all-time holder.
std::string entry_line(const std::string& name, int score) {
  char line[128];
  std::snprintf(line, sizeof line, "        %-30.30s   %6d\r\n", name.c_str(), score);
  return line;
}
std::string alltime_line(const std::string& holder, int score) {
  return "    ALL TIME HIGH SCORE: " + holder + "   " + std::to_string(score) + "\r\n\r\n";
}

TEST(every_month, is_checked_and_named_in_the_bulletin) {
  struct month_case {
    int month;
    const char* name;  // nullptr: not a month the run accepts
  };
  for (const month_case c :
       {month_case{0, nullptr}, month_case{1, "January"}, month_case{2, "February"},
        month_case{3, "March"}, month_case{4, "April"}, month_case{5, "May"}, month_case{6, "June"},
        month_case{7, "July"}, month_case{8, "August"}, month_case{9, "September"},
        month_case{10, "October"}, month_case{11, "November"}, month_case{12, "December"},
        month_case{13, nullptr}}) {
    SCOPED_TRACE(c.month);
    scratch_directory game;
    write_file(game.file("zarko.cfg"), configuration("ANSI", "zp_bull.ans", "zp_bull.txt"));
    // One player of the month and one of the month before, which is dropped.
    const std::string players =
        player_bytes("ann", c.month, 120) + player_bytes("bob", (c.month + 10) % 12 + 1, 900);
    write_file(game.file("player.dat"), players);
    char date[16];
    std::snprintf(date, sizeof date, "2024-%02d-15", c.month);

    const run_result result = run_on(game, date);

    if (c.name == nullptr) {
      EXPECT_EQ(result.out, banner_output + "Error reading the system date\n");
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(read_file(game.file("player.dat")), players) << "a run without a month purged";
      EXPECT_FALSE(file_exists(game.file("zp_bull.txt")));
      continue;
    }
    EXPECT_EQ(result.out, banner_output + colour_reset);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read_file(game.file("player.dat")), player_bytes("ann", c.month, 120));
    const std::string plain = read_file(game.file("zp_bull.txt"));
    EXPECT_NE(plain.find(std::string("\r\n            Top Ten scores for the month of ") + c.name +
                         "\r\n\r\n          NAME"),
              std::string::npos)
        << plain;
    EXPECT_NE(plain.find(entry_line("ann", 120)), std::string::npos) << plain;
    EXPECT_EQ(plain.find("bob"), std::string::npos) << plain;
    const std::string ansi = read_file(game.file("zp_bull.ans"));
    EXPECT_NE(ansi.find(std::string("Top Ten scores for the month of ") + c.name + "\r\n\r\n"),
              std::string::npos);
  }
}

// Names at the edges of player.dat's 34-byte field and zp_bull.dat's 30.
TEST(name_edges, show_and_store_the_bytes_of_the_field) {
  struct name_case {
    std::size_t player_name;  // bytes of the winner's name in player.dat
    std::size_t stored_name;  // bytes of the holder's name in zp_bull.dat
    bool winner_beats_holder;
  };
  for (const name_case c :
       {name_case{29, 29, true}, name_case{30, 30, true}, name_case{33, 29, true},
        name_case{34, 30, true}, name_case{34, 29, false}, name_case{30, 30, false}}) {
    SCOPED_TRACE(std::to_string(c.player_name) + " over " + std::to_string(c.stored_name) +
                 (c.winner_beats_holder ? ", beaten" : ", kept"));
    scratch_directory game;
    write_file(game.file("zarko.cfg"), configuration("ANSI", "zp_bull.ans", "zp_bull.txt"));
    const std::string winner(c.player_name, 'W');
    const std::string holder(c.stored_name, 'H');
    const int stored_score = c.winner_beats_holder ? 100 : 5000;
    write_file(game.file("player.dat"),
               player_bytes(winner, 5, 1000) + player_bytes("second", 5, 10));
    write_file(game.file("zp_bull.dat"), alltime_bytes(holder, stored_score));

    ASSERT_EQ(run_on(game, "2024-05-15").status, 0);

    // The stored name is cut so that its NUL fits in 30 bytes; what the
    // bulletin shows of it ends there too.
    const std::string stored = c.winner_beats_holder ? winner.substr(0, 29) : holder;
    const int score = c.winner_beats_holder ? 1000 : stored_score;
    EXPECT_EQ(read_file(game.file("zp_bull.dat")), alltime_bytes(stored, score));
    const std::string plain = read_file(game.file("zp_bull.txt"));
    EXPECT_NE(plain.find(alltime_line(stored.substr(0, 29), score)), std::string::npos) << plain;
    EXPECT_NE(plain.find(entry_line(winner, 1000) + entry_line("second", 10)), std::string::npos)
        << plain;
  }
}

TEST(new_bulletin, takes_the_mode_the_umask_leaves) {
  for (const mode_t mask : {mode_t{022}, mode_t{002}, mode_t{077}}) {
    SCOPED_TRACE(mask);
    scratch_directory game;
    write_file(game.file("zarko.cfg"), configuration("ANSI", "zp_bull.ans", "zp_bull.txt"));
    write_file(game.file("player.dat"), player_bytes("ann", 5, 120));
    const mode_t previous = umask(mask);
    const run_result result = run_on(game, "2024-05-15");
    umask(previous);
    ASSERT_EQ(result.status, 0);
    for (const char* name : {"zp_bull.ans", "zp_bull.txt", "zp_bull.dat"}) {
      EXPECT_EQ(zp_test::file_mode(game.file(name)), static_cast<int>(0666 & ~mask)) << name;
    }
  }
}

// The console shows DEL as '?', and other bytes above 0x7E as the code page
// character they are; the file is made at the path's own bytes.
TEST(console_bytes, show_del_marked_and_high_bytes_as_characters) {
  scratch_directory game;
  const std::string path = "zp\x7F\x82\xFF.ans";
  write_file(game.file("zarko.cfg"), configuration("ans\x7Fi\x9A", path, "zp\xE1.txt"));
  write_file(game.file("player.dat"), player_bytes("ann", 5, 120));

  const run_result result = run_on(game, "2024-05-15");

  EXPECT_EQ(result.status, 0) << result.out;
  // CP437 0x82 is é, 0xFF a no-break space, 0x9A Ü and 0xE1 ß.
  EXPECT_NE(result.err.find("Writing: zp?\xC3\xA9\xC2\xA0.ans  ( ANS?I\xC3\x9C )\n\r"),
            std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find("Writing: zp\xC3\x9F.txt  ( MONO )\n\r"), std::string::npos)
      << result.err;
  EXPECT_TRUE(file_exists(game.file(path)));
  EXPECT_TRUE(file_exists(game.file("zp\xE1.txt")));
}

// Longer than any buffer a name passes through: every byte is still said,
// and the sanitizer build sees any write past one. Only the configuration's
// own name can be this long; its lines are cut at 127 bytes.
TEST(long_names, of_300_bytes_are_said_in_full) {
  struct long_name_case {
    std::string argument;
    std::string said;
  };
  const std::string folder(150, 'f');
  const std::string in_folder = folder + "/" + std::string(149, 'c');
  for (const long_name_case& c :
       {long_name_case{in_folder, in_folder + " does not exist in this directory"},
        long_name_case{in_folder + "/", "Error opening " + in_folder + "/ for reading"}}) {
    SCOPED_TRACE(c.argument.size());
    ASSERT_GE(c.argument.size(), 300U);
    scratch_directory game;
    // The folder is there; in the second case the configuration is a folder too.
    std::filesystem::create_directories(game.file(c.argument.back() == '/' ? in_folder : folder));
    run_request request;
    request.program = zp_test::dated_program_path();
    request.arguments = {c.argument};
    request.directory = game.path();
    request.environment = {"ZP_BULL_TEST_DATE=2024-05-15"};
    const run_result result = zp_test::run_program(request);
    EXPECT_EQ(result.out, banner_output + c.said);
    EXPECT_EQ(result.status, 1);
  }
}

}  // namespace
