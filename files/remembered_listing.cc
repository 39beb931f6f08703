#include "files/remembered_listing.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "files/game_file_check.h"

namespace zp {
namespace {

constexpr char attribute_name[] = "user.zp_bull.listing";
constexpr char kept_magic[8] = {'z', 'p', 'l', 'i', 's', 't', '1', '\0'};
// A directory larger than this takes more than one read to list.
constexpr off_t one_read_of_names = 32768;
// Writing the names sets the directory's ctime a moment after the time kept
// with them, in the same second or the next (or the one before, on a file
// system whose clock is a tick behind).
constexpr std::int64_t write_margin_seconds = 1;

struct kept_header {
  char magic[8];
  std::uint64_t device;
  std::uint64_t inode;
  std::int64_t modified_seconds;
  std::int64_t modified_nanoseconds;
  std::int64_t written_seconds;
  std::uint32_t count;
  std::uint32_t unused;
};

constexpr std::size_t kept_bytes =
    sizeof(kept_header) + most_remembered * (1 + remembered_name_bytes);

// Names can only have changed after the directory's last change, which was
// well before `when`: any later one has a later time stamp, however coarse.
bool settled_before(const struct stat& directory, const std::timespec& when) {
  // Subtracted from the clock: the directory's owner may set its mtime to anything.
  return directory.st_mtim.tv_sec < when.tv_sec - stamp_margin_seconds;
}

bool is_listed_type(unsigned char type) {
  switch (type) {
    case DT_UNKNOWN:
    case DT_FIFO:
    case DT_CHR:
    case DT_DIR:
    case DT_BLK:
    case DT_REG:
    case DT_LNK:
    case DT_SOCK:
      return true;
    default:
      return false;
  }
}

bool listed_before(const remembered_listing& names, const char* name) {
  for (std::size_t i = 0; i < names.count; ++i) {
    if (std::strcmp(names.names[i], name) == 0) {
      return true;
    }
  }
  return false;
}

// The same directory, none of its names changed since they were kept (that
// changes its mtime), and its mtime not set back since: that changes its
// ctime, which the write itself set a moment after the time it kept, so a
// later ctime is of a later change, and an earlier one of a change made while
// the clock stood behind that time. Only times the kernel set are added to.
bool kept_for(const kept_header& header, const struct stat& directory) {
  const std::int64_t changed = directory.st_ctim.tv_sec;
  const std::int64_t written = header.written_seconds;
  return std::memcmp(header.magic, kept_magic, sizeof kept_magic) == 0 &&
         header.device == static_cast<std::uint64_t>(directory.st_dev) &&
         header.inode == static_cast<std::uint64_t>(directory.st_ino) &&
         header.modified_seconds == static_cast<std::int64_t>(directory.st_mtim.tv_sec) &&
         header.modified_nanoseconds == static_cast<std::int64_t>(directory.st_mtim.tv_nsec) &&
         written >= changed - write_margin_seconds && written <= changed + write_margin_seconds &&
         written - stamp_margin_seconds > header.modified_seconds;
}

bool read_names(const unsigned char* at, const unsigned char* end, std::uint32_t count,
                remembered_listing& names) {
  if (count > most_remembered) {
    return false;
  }
  names.count = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (at == end) {
      return false;
    }
    const unsigned char type = *at++;
    const void* nul = std::memchr(at, '\0', static_cast<std::size_t>(end - at));
    if (nul == nullptr) {
      return false;
    }
    const std::size_t length =
        static_cast<std::size_t>(static_cast<const unsigned char*>(nul) - at);
    char* name = names.names[names.count];
    if (length >= remembered_name_bytes) {
      return false;
    }
    std::memcpy(name, at, length + 1);
    if (!is_game_name(name, true) || !is_listed_type(type) || listed_before(names, name)) {
      return false;
    }
    names.types[names.count++] = type;
    at += length + 1;
  }
  return at == end;
}

}  // namespace

bool listing_worth_remembering(const struct stat& directory) {
  return directory.st_size > one_read_of_names;
}

bool recall_listing(int fd, const struct stat& directory, const std::timespec& now,
                    remembered_listing& names) {
  if (!listing_worth_remembering(directory) || !settled_before(directory, now)) {
    return false;
  }
  unsigned char kept[kept_bytes];
  const ssize_t got = fgetxattr(fd, attribute_name, kept, sizeof kept);
  kept_header header;
  if (got < static_cast<ssize_t>(sizeof header)) {
    return false;
  }
  std::memcpy(&header, kept, sizeof header);
  return kept_for(header, directory) &&
         read_names(kept + sizeof header, kept + got, header.count, names);
}

void remember_listing(int fd, const struct stat& directory, const std::timespec& listed_at,
                      const remembered_listing& names) {
  std::timespec now;
  if (!listing_worth_remembering(directory) || !settled_before(directory, listed_at) ||
      names.count > most_remembered || clock_gettime(CLOCK_REALTIME, &now) != 0) {
    return;
  }
  kept_header header = {};
  std::memcpy(header.magic, kept_magic, sizeof kept_magic);
  header.device = static_cast<std::uint64_t>(directory.st_dev);
  header.inode = static_cast<std::uint64_t>(directory.st_ino);
  header.modified_seconds = static_cast<std::int64_t>(directory.st_mtim.tv_sec);
  header.modified_nanoseconds = static_cast<std::int64_t>(directory.st_mtim.tv_nsec);
  header.written_seconds = static_cast<std::int64_t>(now.tv_sec);
  header.count = static_cast<std::uint32_t>(names.count);
  unsigned char kept[kept_bytes];
  std::memcpy(kept, &header, sizeof header);
  std::size_t length = sizeof header;
  for (std::size_t i = 0; i < names.count; ++i) {
    const std::size_t name_length = std::strlen(names.names[i]) + 1;
    kept[length++] = names.types[i];
    std::memcpy(kept + length, names.names[i], name_length);
    length += name_length;
  }
  // Not kept (no room, no extended attributes here, no right to write
  // them): the next run lists the directory again, as this one did.
  (void)fsetxattr(fd, attribute_name, kept, length, 0);
}

void forget_listing(int fd) {
  // If this fails, the next run believes the same names and finds them wrong again.
  (void)fremovexattr(fd, attribute_name);
}

}  // namespace zp
