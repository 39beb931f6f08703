// A crowded game directory's listing, kept on the directory itself as an
// extended attribute: the game's names among thousands of others are not
// read again every night while none of the directory's names has changed.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <ctime>

namespace zp {

// Coarser than any file system's time stamps: FAT keeps two seconds.
constexpr std::time_t stamp_margin_seconds = 3;

constexpr std::size_t most_remembered = 32;
// The game's names are short; a longer one is listed, never remembered.
constexpr std::size_t remembered_name_bytes = 32;

struct remembered_listing {
  std::size_t count;
  char names[most_remembered][remembered_name_bytes];
  unsigned char types[most_remembered];  // as the listing gave them
};

/// Whether `directory` holds more names than one read of a listing takes,
/// so that keeping them saves more than it costs. A smaller directory is
/// always listed, and nothing is kept on it.
bool listing_worth_remembering(const struct stat& directory);

/// The names kept on the directory `fd`, which fstat described as
/// `directory` at `now`: true only when they were kept by a listing taken
/// while the directory had not changed for longer than its time stamps can
/// tell apart, and neither its mtime nor anything else about it has changed
/// since, but for a change within a second of their writing.
bool recall_listing(int fd, const struct stat& directory, const std::timespec& now,
                    remembered_listing& names);

/// Keeps `names`, listed at `listed_at` from the directory `fd` that fstat
/// described as `directory` just before, when the directory had not changed
/// for long enough then. A failure leaves the next run to list it again.
void remember_listing(int fd, const struct stat& directory, const std::timespec& listed_at,
                      const remembered_listing& names);

/// Removes the names kept on the directory `fd`, found wrong by this run.
void forget_listing(int fd);

}  // namespace zp
