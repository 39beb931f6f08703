// The JSON view is JSON by the strictest reader's rules, whatever bytes the
// game let a player put in a name.
#include "tests/strict_json.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "console/cp437.h"
#include "tests/process.h"

namespace {

using zp_test::player_bytes;
using zp_test::scratch_directory;
using zp_test::write_file;

// A name's bytes as the reader gives them back: UTF-8, in hex.
std::string utf8_hex_of(const std::string& cp437_name) {
  std::string hex;
  for (const char c : cp437_name) {
    const auto byte = static_cast<unsigned char>(c);
    char utf8[4] = {c};
    const std::size_t length = byte < 0x80 ? 1 : zp::cp437_to_utf8(byte, utf8);
    for (std::size_t i = 0; i < length; ++i) {
      char two[3];
      std::snprintf(two, sizeof two, "%02x", static_cast<unsigned char>(utf8[i]));
      hex += two;
    }
  }
  return "\"" + hex + "\"";
}

// Every byte but NUL, each inside a name of its own between two letters, and
// again as the 33rd, the last a name may have: ten a night, the
// top ten's size, and the best of each night the all-time holder too.
TEST(strict_json, names_of_every_byte_are_read_back_by_a_strict_reader) {
  for (int first = 1; first <= 255; first += 10) {
    std::vector<std::string> names;
    std::string players;
    for (int byte = first; byte < first + 10 && byte <= 255; ++byte) {
      const char b = static_cast<char>(byte);
      names.push_back(std::string("a") + b + "z" + std::string(29, 'n') + b);
      players += player_bytes(names.back(), 5, 1000 - byte);
    }
    SCOPED_TRACE("bytes from " + std::to_string(first));
    const scratch_directory game;
    write_file(game.file("zarko.cfg"), zp_test::configuration("ANSI", "zp_bull.ans", ""));
    write_file(game.file("player.dat"), players);
    const zp_test::run_result json =
        zp_test::run_dated(game.path(), {"--json", "zarko.cfg"}, "2024-05-03");
    ASSERT_EQ(json.status, 0) << json.out;

    const zp_test::strict_reading read =
        zp_test::read_json_strictly(json.out,
                                    "[d['alltime']['name'].encode('utf-8').hex()] + "
                                    "[t['name'].encode('utf-8').hex() for t in d['top_ten']]");
    ASSERT_TRUE(read.parsed) << read.fault << json.out;
    ASSERT_EQ(read.lines.size(), names.size() + 1);
    EXPECT_EQ(read.lines[0], utf8_hex_of(names[0].substr(0, 29))) << "the all-time holder";
    for (std::size_t i = 0; i < names.size(); ++i) {
      EXPECT_EQ(read.lines[i + 1], utf8_hex_of(names[i])) << "byte " << first + i;
    }
  }
}

// The reader itself refuses what JSON forbids, so that a pass means something.
TEST(strict_json, the_reader_refuses_what_json_forbids) {
  const struct {
    const char* name;
    std::string document;
  } refused[] = {
      {"raw_control_character", "{\"name\":\"a\x1f\"}\n"},
      {"raw_tab", "{\"name\":\"a\tb\"}\n"},
      {"invalid_utf8", "{\"name\":\"\x82\"}\n"},
      {"a_utf8_surrogate", "{\"name\":\"\xED\xA0\x80\"}\n"},
      {"an_escaped_lone_surrogate", "{\"name\":\"\\ud800\"}\n"},
      {"not_a_number", "{\"score\":NaN}\n"},
      {"a_repeated_key", "{\"score\":1,\"score\":2}\n"},
      {"trailing_bytes", "{}\n{}\n"},
  };
  for (const auto& c : refused) {
    EXPECT_FALSE(zp_test::is_strict_json(c.document)) << c.name;
  }
  EXPECT_TRUE(zp_test::is_strict_json("{\"name\":\"\\u001f\\u007f\xC3\xA9\x7F\"}\n"));
}

}  // namespace
