/*
 * Tests what shapes the operator's screen: code page 437 bytes turned into UTF-8, the digits kept
 * from a revision string, colour sequences, and which locale names are worth loading. The colour
 * test depends on order: the fixture puts a pseudo-terminal in place of standard error, the test
 * then opens the console, draws and closes it, and the output is read from the terminal's other
 * end before the fixture puts standard error back. The others compare what the functions return.
 */
#include "console/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "console/cp437.h"
#include "console/locale_charset.h"
#include "driver/run.h"
#include "tests/process.h"

namespace {

// The bytes are taken by the returned length, so byte 0 gives a string of one NUL, not an empty
// one.
std::string utf8_of(unsigned char byte) {
  char out[4];
  const std::size_t length = zp::cp437_to_utf8(byte, out);
  return std::string(out, length);
}

std::string hex(unsigned byte) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", byte);
  return text;
}

// The system's own converter is an independent copy of the code page, so a
// slip in any of the 128 table entries shows up as a named byte.
TEST(cp437, upper_half_matches_iconv) {
  if (std::system("command -v iconv >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "iconv is not installed";
  }
  zp_test::scratch_directory scratch;
  std::string bytes;
  // The counter is wider than a byte, as an unsigned char would wrap from 0xFF to 0 and never end
  // the loop. The line feed after each byte marks where its glyph ends, since glyphs differ in
  // length in UTF-8.
  for (unsigned byte = 0x80; byte <= 0xFF; ++byte) {
    bytes += static_cast<char>(byte);
    bytes += '\n';
  }
  const std::string input = scratch.file("upper_half.txt");
  zp_test::write_file(input, bytes);
  const std::string command = "iconv -f CP437 -t UTF-8 '" + input + "' 2>/dev/null";
  std::FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string converted;
  char buffer[1024];
  std::size_t n;
  // Read to the end before pclose, so that iconv can finish and its exit status tells whether it
  // knew the code page.
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
    converted.append(buffer, n);
  }
  if (pclose(pipe) != 0) {
    GTEST_SKIP() << "iconv does not know CP437";
  }

  std::vector<std::string> glyphs;
  std::size_t start = 0;
  for (std::size_t end; (end = converted.find('\n', start)) != std::string::npos; start = end + 1) {
    glyphs.push_back(converted.substr(start, end - start));
  }
  ASSERT_EQ(glyphs.size(), 128u);
  for (unsigned byte = 0x80; byte <= 0xFF; ++byte) {
    EXPECT_EQ(utf8_of(static_cast<unsigned char>(byte)), glyphs[byte - 0x80]) << hex(byte);
  }
}

// Control bytes stay as they are: 0x01 comes out as 0x01, not as the face a PC screen draws for
// it.
TEST(cp437, lower_half_is_ascii) {
  for (unsigned byte = 0; byte < 0x80; ++byte) {
    EXPECT_EQ(utf8_of(static_cast<unsigned char>(byte)), std::string(1, static_cast<char>(byte)))
        << hex(byte);
  }
}

struct version_case {
  const char* name;
  const char* revision;
  // The room version_text is told it has, the ending NUL included; at most the test's 16 bytes.
  // Told 3, it keeps "1." of 1.0 and returns 2.
  std::size_t size;
  const char* version;
};

const version_case version_cases[] = {
    {"keyword", "$Revision:   1.0  $", 16, "1.0"},
    {"several_digits", "$Revision: 12.345 $", 16, "12.345"},
    {"digits_at_both_ends", "2.1", 16, "2.1"},
    {"no_digits", "$Revision$", 16, ""},
    {"cut_to_the_buffer", "$Revision:   1.0  $", 3, "1."},
};

class version_text : public testing::TestWithParam<version_case> {};

TEST_P(version_text, keeps_first_to_last_digit) {
  const version_case& c = GetParam();
  char out[16];
  const std::size_t length = zp::version_text(c.revision, out, c.size);
  EXPECT_STREQ(out, c.version);
  EXPECT_EQ(length, std::string(c.version).size());
}

INSTANTIATE_TEST_SUITE_P(revisions, version_text, testing::ValuesIn(version_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Standard error of this very process is moved to a pseudo-terminal for the
// duration, so that the console believes it may use colour.
class console_on_terminal : public testing::Test {
 protected:
  void SetUp() override {
    int slave = -1;
    ASSERT_EQ(openpty(&master_, &slave, nullptr, nullptr, nullptr), 0);
    termios mode;
    ASSERT_EQ(tcgetattr(slave, &mode), 0);
    // Without output processing the terminal passes on just the bytes written, with no carriage
    // return added to a line feed.
    mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &mode), 0);
    // Standard error keeps the other end open, so a blocking read in shown() would wait for ever
    // once the bytes ran out.
    ASSERT_EQ(fcntl(master_, F_SETFL, O_NONBLOCK), 0);
    std::fflush(stderr);
    saved_error_ = dup(STDERR_FILENO);
    ASSERT_GE(saved_error_, 0);
    ASSERT_EQ(dup2(slave, STDERR_FILENO), STDERR_FILENO);
    close(slave);
    remember("TERM", saved_term_);
    remember("NO_COLOR", saved_no_colour_);
    setenv("TERM", "xterm", 1);
    unsetenv("NO_COLOR");
  }

  // googletest calls this even when SetUp stopped halfway, hence the checks for -1. The flush
  // comes first, so that buffered test output does not land on the real standard error.
  void TearDown() override {
    std::fflush(stderr);
    if (saved_error_ >= 0) {
      dup2(saved_error_, STDERR_FILENO);
      close(saved_error_);
    }
    if (master_ >= 0) {
      close(master_);
    }
    restore("TERM", saved_term_);
    restore("NO_COLOR", saved_no_colour_);
    // Leaves the console as it would be for the real standard error.
    zp::console_open();
  }

  std::string shown() {
    std::fflush(stderr);
    std::string bytes;
    char buffer[4096];
    ssize_t n;
    while ((n = read(master_, buffer, sizeof buffer)) > 0) {
      bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return bytes;
  }

  static void remember(const char* name, std::optional<std::string>& value) {
    const char* set = std::getenv(name);
    // Copied at once, since a later setenv may invalidate the pointer. An empty optional keeps an
    // unset variable apart from an empty one, so that restore() can unset it again.
    value = set != nullptr ? std::optional<std::string>(set) : std::nullopt;
  }

  static void restore(const char* name, const std::optional<std::string>& value) {
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }

  int master_ = -1;
  int saved_error_ = -1;
  std::optional<std::string> saved_term_;
  std::optional<std::string> saved_no_colour_;
};

// PC colours keep blue in bit 0 and red in bit 2, the reverse of ANSI, and
// take bit 3 as brightness.
TEST_F(console_on_terminal, pc_palette_becomes_ansi_colours) {
  // For example, 12 is 8 + 4, bright red: red is 1 in ANSI and bright colours start at 90, which
  // gives 91, while plain red, 4, gives 31. The leading 0 clears what the colour before it set.
  struct {
    int pc;
    const char* sequence;
  } const palette[] = {
      {0, "\033[0;30m"},  {1, "\033[0;34m"},  {2, "\033[0;32m"},  {3, "\033[0;36m"},
      {4, "\033[0;31m"},  {5, "\033[0;35m"},  {6, "\033[0;33m"},  {7, "\033[0;37m"},
      {8, "\033[0;90m"},  {9, "\033[0;94m"},  {10, "\033[0;92m"}, {11, "\033[0;96m"},
      {12, "\033[0;91m"}, {13, "\033[0;95m"}, {14, "\033[0;93m"}, {15, "\033[0;97m"},
  };
  zp::console_open();
  std::string expected;
  for (const auto& colour : palette) {
    zp::console_colour(colour.pc);
    zp::console_text("x");
    expected += colour.sequence + std::string("x");
  }
  zp::console_close();
  expected += "\033[0m";
  EXPECT_EQ(shown(), expected);
}

// Only a locale that might be CP437 is loaded to ask; a wrong "no" here would
// show the operator UTF-8 on a CP437 console.
TEST(locale_charset, only_a_name_that_might_be_cp437_is_loaded) {
  // The part after the dot decides, whatever its letter case and any @ ending. Without that part
  // en_US leaves its character set open and must be loaded, while C, POSIX and the empty name need
  // not be. C.CP4370 shows that merely beginning with CP437 is not enough.
  struct {
    const char* name;
    bool may_be_cp437;
  } const cases[] = {
      {"", false},
      {"C", false},
      {"POSIX", false},
      {"C.UTF-8", false},
      {"en_US.UTF-8@euro", false},
      {"de_DE.ISO-8859-1", false},
      {"en_US.CP437", true},
      {"en_US.cp437", true},
      {"en_US.IBM-437@dos", true},
      {"en_US", true},
      {"C.CP4370", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(zp::locale_name_may_be_cp437(c.name), c.may_be_cp437) << '"' << c.name << '"';
  }
}

}  // namespace
