#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "scores/durable_replace.h"
#include "scores/game_files.h"
#include "scores/records.h"

namespace zp {
namespace {

constexpr const char* alltime_temporary = "zp_bull.tmp";
constexpr std::size_t alltime_score_offset = 30;

// The file may be short; the bytes it does not supply stay zero.
bool read_alltime_bytes(const char* name, unsigned char (&bytes)[alltime_size], file_error& error) {
  const int fd = open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return fail(error, "reading", name, errno);
  }
  std::size_t got = 0;
  int read_errno = 0;
  while (got < alltime_size) {
    const ssize_t n = read(fd, bytes + got, alltime_size - got);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      read_errno = errno;
      break;
    }
    if (n == 0) {
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  if (close(fd) != 0 && read_errno == 0) {
    read_errno = errno;
  }
  if (read_errno != 0) {
    return fail(error, "reading", name, read_errno);
  }
  return true;
}

}  // namespace

bool load_alltime(alltime_record& record, file_error& error) {
  char name[file_name_bytes];
  if (!find_game_file(alltime_file_name, name, error)) {
    return false;
  }
  std::memset(&record, 0, sizeof record);
  if (name[0] == '\0') {
    record.name[0] = ' ';
    return true;
  }
  unsigned char bytes[alltime_size] = {};
  if (!read_alltime_bytes(name, bytes, error)) {
    return false;
  }
  std::memcpy(record.name, bytes, alltime_name_bytes);
  record.score = static_cast<std::int16_t>(bytes[alltime_score_offset] |
                                           (bytes[alltime_score_offset + 1] << 8));
  return true;
}

void offer_to_alltime(alltime_record& record, const player_record& player) {
  const std::int16_t score = record_score(player);
  if (score <= record.score) {
    return;
  }
  // Like a string copy into the 30 bytes: the tail after the NUL is kept,
  // and a name longer than 29 characters is cut so the NUL still fits.
  char name[record_name_bytes];
  record_name(player, name);
  std::size_t length = std::strlen(name);
  if (length > alltime_name_bytes - 1) {
    length = alltime_name_bytes - 1;
  }
  std::memcpy(record.name, name, length);
  record.name[length] = '\0';
  record.score = score;
}

bool scan_alltime(alltime_record& record, file_error& error) {
  return for_each_player_record(
      [&record](const player_record& player) { offer_to_alltime(record, player); }, error);
}

bool save_alltime(const alltime_record& record, file_error& error) {
  char name[file_name_bytes];
  if (!find_game_file(alltime_file_name, name, error)) {
    return false;
  }
  const char* target = name[0] != '\0' ? name : alltime_file_name;
  unsigned char bytes[alltime_size];
  std::memcpy(bytes, record.name, alltime_name_bytes);
  const auto score = static_cast<std::uint16_t>(record.score);
  bytes[alltime_score_offset] = static_cast<unsigned char>(score & 0xFF);
  bytes[alltime_score_offset + 1] = static_cast<unsigned char>(score >> 8);
  unsigned char buffer[alltime_size];
  durable_replace replace;
  if (!begin_replace(replace, alltime_temporary, target, buffer, sizeof buffer, error)) {
    return false;
  }
  if (!replace_write(replace, bytes, sizeof bytes, error)) {
    abandon_replace(replace);
    return false;
  }
  return commit_replace(replace, error);
}

}  // namespace zp
