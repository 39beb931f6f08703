#include "files/durable_replace.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <initializer_list>
#include <string>

#include "tests/inside_scratch_directory.h"
#include "tests/process.h"

namespace {

// A length past 4 GiB, asked of a source far shorter: a 32-bit system's
// size_t cannot carry it, and a copy that cuts it to what fits (here 100
// bytes) would stop early and take that for the end of the file.
constexpr off_t beyond_four_gib = (off_t{1} << 32) + 100;

std::string numbered_bytes(std::size_t count) {
  std::string bytes(count, '\0');
  for (std::size_t i = 0; i < count; ++i) {
    bytes[i] = static_cast<char>('a' + i % 26);
  }
  return bytes;
}

// The source beside the copy goes through the kernel; one on another file
// system, where the kernel may refuse, through the buffer.
TEST(replace_copy, a_length_past_what_size_t_holds_copies_the_whole_source_then_fails) {
  const std::string source = numbered_bytes(1000);
  zp_test::scratch_directory elsewhere(true);
  for (const bool beside : {true, false}) {
    SCOPED_TRACE(beside ? "source beside the copy" : "source on /dev/shm");
    zp_test::inside_scratch_directory directory;
    const std::string source_path = beside ? "player.dat" : elsewhere.file("player.dat");
    zp_test::write_file(source_path, source);
    const int fd = open(source_path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    unsigned char buffer[64];
    zp::durable_replace replace;
    zp::file_error error{};
    ASSERT_TRUE(zp::begin_replace(replace, zp_test::listed_here(), "player.tmp", "player.dat",
                                  nullptr, buffer, sizeof buffer, error));
    ASSERT_TRUE(zp::replace_write(replace, "head", 4, error));

    EXPECT_FALSE(zp::replace_copy_from(replace, fd, "player.dat", 0, beyond_four_gib, error));
    EXPECT_STREQ(error.action, "reading");
    EXPECT_STREQ(error.file, "player.dat");
    EXPECT_EQ(error.code, EIO);
    // What was copied reached the file or waits in the buffer.
    const std::string copied = zp_test::read_file("player.tmp") +
                               std::string(reinterpret_cast<const char*>(buffer), replace.buffered);
    EXPECT_EQ(copied.size(), 4 + source.size());
    EXPECT_TRUE(copied == "head" + source);
    zp::abandon_replace(replace);
    close(fd);
  }
}

}  // namespace
