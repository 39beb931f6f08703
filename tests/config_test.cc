#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "driver/configuration.h"
#include "tests/process.h"

namespace {

struct config_case {
  const char* name;
  std::string file;
  const char* kind;
  const char* bulletin_path;
  const char* plain_path;
};

const std::string five_lines = "game\r\nline 2\r\nline 3\r\nline 4\r\nline 5\r\n";

// The kind takes at most 14 characters, counting the line feed but no carriage return; what is
// left over is read as the next setting. So 13 letters fit, 14 leave their line feed to make an
// empty bulletin path, and the 18 of WILDCAT3WILDCAT3XY give 14 and then T3XY. Likewise a path of
// 130 letters gives 127 and 3, and the line meant as the plain path is never reached.
const config_case config_cases[] = {
    {"wildcat_with_empty_plain", five_lines + "WILDCAT3\r\nC:\\BBS\\ZP.BBS\r\n\r\n", "WILDCAT3",
     "C:\\BBS\\ZP.BBS", ""},
    {"lf_only_lines", "1\n2\n3\n4\n5\nansi\nmain.ans\nplain.txt\n", "ansi", "main.ans",
     "plain.txt"},
    {"last_line_without_end", five_lines + "ANSI\r\nmain.ans\r\nplain.txt", "ANSI", "main.ans",
     "plain.txt"},
    {"ctrl_z_ends_the_file", five_lines + "ANSI\r\nmain.ans\r\nplain.txt\r\n\x1A", "ANSI",
     "main.ans", "plain.txt"},
    {"ctrl_z_hides_what_follows", five_lines + "ANSI\r\nmain.ans\r\n\x1Aplain.txt\r\n", "ANSI",
     "main.ans", ""},
    {"kind_of_exactly_fourteen_leaves_its_line_end",
     five_lines + "ABCDEFGHIJKLMN\r\nmain.ans\r\nplain.txt\r\n", "ABCDEFGHIJKLMN", "", "main.ans"},
    {"long_kind_is_split", five_lines + "WILDCAT3WILDCAT3XY\r\nmain.ans\r\nplain\r\n",
     "WILDCAT3WILDCA", "T3XY", "main.ans"},
    {"thirteen_character_kind_fits", five_lines + "ABCDEFGHIJKLM\r\nmain\r\nplain\r\n",
     "ABCDEFGHIJKLM", "main", "plain"},
    {"long_path_is_split", five_lines + "ANSI\r\n" + std::string(130, 'p') + "\r\nplain\r\n",
     "ANSI",
     "ppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppp"
     "pppppppppppppppppppppppppppppppppp",
     "ppp"},
    {"fewer_than_eight_lines", five_lines + "ANSI\r\n", "ANSI", "", ""},
    {"empty_file", "", "", "", ""},
    {"long_first_lines_are_skipped_whole",
     std::string(5000, 'x') + "\n2\n3\n4\n" + std::string(300, 'y') + "\nANSI\nmain\nplain\n",
     "ANSI", "main", "plain"},
    {"lines_after_eight_are_ignored", five_lines + "ANSI\r\nmain\r\nplain\r\nnine\r\n", "ANSI",
     "main", "plain"},
    {"lone_carriage_returns_vanish", five_lines + "AN\rSI\r\nma\rin\r\n\r\r\n", "ANSI", "main", ""},
};

class config_reader : public testing::TestWithParam<config_case> {};

TEST_P(config_reader, takes_lines_six_to_eight) {
  const config_case& c = GetParam();
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(std::fwrite(c.file.data(), 1, c.file.size(), file), c.file.size());
  std::rewind(file);
  zp::bulletin_settings settings;
  ASSERT_TRUE(zp::read_bulletin_settings(file, settings));
  std::fclose(file);
  EXPECT_STREQ(settings.kind, c.kind);
  EXPECT_STREQ(settings.bulletin_path, c.bulletin_path);
  EXPECT_STREQ(settings.plain_path, c.plain_path);
}

INSTANTIATE_TEST_SUITE_P(files, config_reader, testing::ValuesIn(config_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// The program reads a small configuration whole and parses it from memory;
// one of a full buffer or more is read as a stream. Each size gives the same
// settings: the bulletin named on line 7, and none but it.
TEST(configuration_size, every_size_gives_the_same_settings) {
  const std::string settings = "ANSI\r\nbig.ans\r\n\r\n";
  for (const std::size_t size : {100, 16383, 16384, 16385, 40000}) {
    zp_test::scratch_directory scratch;
    std::string file = std::string(size - settings.size() - 4 * 2 - 2, 'x') + "\r\n";
    for (int line = 1; line < 5; ++line) {
      file += "\r\n";
    }
    file += settings;
    ASSERT_EQ(file.size(), size);
    SCOPED_TRACE(size);
    zp_test::write_file(scratch.file("zp.cfg"), file);
    zp_test::write_file(scratch.file("player.dat"), zp_test::player_bytes("May Player", 5, 120));
    zp_test::run_request request;
    request.program = zp_test::dated_program_path();
    request.arguments = {"zp.cfg"};
    request.directory = scratch.path();
    request.environment = {"ZP_BULL_TEST_DATE=2024-05-15"};
    const zp_test::run_result result = zp_test::run_program(request);
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_TRUE(zp_test::file_exists(scratch.file("big.ans")));
    EXPECT_NE(result.err.find("Writing: big.ans  ( ANSI )"), std::string::npos) << result.err;
  }
}

}  // namespace
