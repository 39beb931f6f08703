/*
 * Reads the current directory once into a fixed table and answers later look-ups from it, looking
 * at an entry itself only when a question needs it and keeping the answer in the entry. Listing
 * comes first; after that the run must tell note_name_changed of each name it creates, renames or
 * removes, which marks the entry stale so that the next question looks again. Looks at entries go
 * through the descriptor opened for the listing, which stays open while listed. When the directory
 * cannot be read or the table overflows, the state drops to by_name and the table is no longer
 * consulted.
 */
#include "files/game_directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "files/game_file_check.h"
#include "files/same_file.h"

namespace zp {
namespace {

// Large enough for a few hundred names per call; a directory of thousands
// takes more calls, never more memory.
alignas(8) unsigned char entry_block[32768];

void enter(game_directory& directory, directory_state next) {
  assert((directory.state == directory_state::unlisted && next != directory_state::unlisted) ||
         (directory.state == directory_state::listed && next == directory_state::by_name));
  directory.state = next;
  // Reached with an open descriptor both when a listing fails partway and when the table overflows
  // later; it is already -1 when the open itself failed.
  if (next == directory_state::by_name && directory.fd >= 0) {
    (void)close(directory.fd);
    directory.fd = -1;
  }
}

// Does not check for a duplicate, so a caller whose name may be listed asks exact_entry first.
// Null means the table is full: with 32 slots, the 33rd name. Entries are never moved, so the
// pointer stays good while the directory is listed.
listed_entry* add_entry(game_directory& directory, const char* name, unsigned char type) {
  if (directory.count == most_listed) {
    return nullptr;
  }
  listed_entry& entry = directory.names[directory.count++];
  // Wipes what an earlier listing left in the slot, since closing the directory resets only the
  // count.
  entry = listed_entry{};
  (void)std::snprintf(entry.name, sizeof entry.name, "%s", name);
  entry.type = type;
  entry.state = name_state::listed;
  entry.present = true;
  return &entry;
}

// Compares case, as two spellings may be two files. An entry outlives its file, so finding one
// does not show that the name is there now.
listed_entry* exact_entry(game_directory& directory, const char* name) {
  for (std::size_t i = 0; i < directory.count; ++i) {
    if (std::strcmp(directory.names[i].name, name) == 0) {
      return &directory.names[i];
    }
  }
  return nullptr;
}

// Every game name there, read to the listing's end; false when it cannot
// be read, or holds more spellings than the table.
bool read_entries(game_directory& directory) {
  // Each call goes on where the last one stopped; 0 marks the end, and only reaching it makes the
  // listing complete.
  for (;;) {
    const ssize_t got = getdents64(directory.fd, entry_block, sizeof entry_block);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      return got == 0;
    }
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(entry_block + at);
      if (is_game_name(entry->d_name, true) &&
          add_entry(directory, entry->d_name, entry->d_type) == nullptr) {
        return false;
      }
      // Records differ in length, so each gives the step to the next: with 56 bytes read and
      // records of 24 and 32, `at` goes 0, 24, 56 and the loop ends.
      at += entry->d_reclen;
    }
  }
}

// Looks at the name itself, not through a link. What was known of a link's target is dropped too,
// since a changed link may lead elsewhere.
void look(const game_directory& directory, listed_entry& entry) {
  entry.link_found = fstatat(directory.fd, entry.name, &entry.link, AT_SYMLINK_NOFOLLOW) == 0;
  // A name that cannot be looked at is still there; what fails to read it
  // says why.
  entry.present = entry.link_found || errno != ENOENT;
  entry.state = name_state::looked;
  entry.target_seen = target_state::unknown;
}

// Whether the name is there, as listed, or as it is now once the run has
// changed it.
bool there_now(const game_directory& directory, listed_entry& entry) {
  // Only a changed entry costs a system call, and only once: look() leaves it `looked`.
  if (entry.state == name_state::changed) {
    look(directory, entry);
  }
  return entry.present;
}

}  // namespace

void list_game_directory(game_directory& directory) {
  assert(directory.state == directory_state::unlisted);
  directory.count = 0;
  directory.fd = open(".", O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
  // The identity is taken from the same descriptor as the names. If reading stops partway, the
  // names gathered so far stay in the table, but by_name keeps them from being used.
  const bool listed =
      directory.fd >= 0 && fstat(directory.fd, &directory.status) == 0 && read_entries(directory);
  enter(directory, listed ? directory_state::listed : directory_state::by_name);
}

void close_game_directory(game_directory& directory) {
  // Only a listed directory holds a descriptor; an unlisted one may be all zeros.
  if (directory.state == directory_state::listed) {
    (void)close(directory.fd);
  }
  // Set even when nothing was closed: an all-zero directory would otherwise seem to hold
  // descriptor 0.
  directory.fd = -1;
  directory.count = 0;
  directory.state = directory_state::unlisted;
}

bool directory_listed(const game_directory& directory) {
  return directory.state == directory_state::listed;
}

int listed_directory(const game_directory& directory) {
  return directory_listed(directory) ? directory.fd : -1;
}

bool is_listed_directory(const game_directory& directory, const struct stat& status) {
  return directory_listed(directory) && same_file(status, directory.status);
}

// Gives 0 when not listed, whatever the table still holds, so that loops over the listing then do
// nothing.
std::size_t listed_count(const game_directory& directory) {
  return directory_listed(directory) ? directory.count : 0;
}

const char* listed_name(const game_directory& directory, std::size_t index) {
  return directory.names[index].name;
}

// Asks the cheapest question first: the listing's type, then the entry itself, then where a link
// leads. Each answer is kept for the next call.
bool listed_name_is(game_directory& directory, std::size_t index, const struct stat& status,
                    bool by_own_name) {
  assert(directory_listed(directory) && index < directory.count);
  listed_entry& entry = directory.names[index];
  if (!there_now(directory, entry)) {
    return false;
  }
  // A file of one link has no name but the one it was found by: only a
  // symbolic link here can lead to it.
  if (entry.state == name_state::listed) {
    // For example, a status with one link against an entry listed as a regular file is settled
    // without a system call. The entry stays `listed`, so a later question about another file can
    // still look at it. An unknown type might be a link and has to be looked at.
    if (by_own_name && status.st_nlink == 1 && entry.type != DT_UNKNOWN && entry.type != DT_LNK) {
      return false;
    }
    look(directory, entry);
  }
  if (!entry.link_found) {
    return false;
  }
  if (same_file(entry.link, status)) {
    return true;
  }
  if (!S_ISLNK(entry.link.st_mode)) {
    return false;
  }
  // Followed at most once per look. A link whose target cannot be reached counts as absent and
  // matches no file.
  if (entry.target_seen == target_state::unknown) {
    entry.target_seen = fstatat(directory.fd, entry.name, &entry.target, 0) == 0
                            ? target_state::found
                            : target_state::absent;
  }
  return entry.target_seen == target_state::found && same_file(entry.target, status);
}

// False also when the directory is not listed, so false alone does not prove the name absent.
bool listed_exactly(game_directory& directory, const char* name) {
  listed_entry* entry = directory_listed(directory) ? exact_entry(directory, name) : nullptr;
  return entry != nullptr && there_now(directory, *entry);
}

bool listed_in_any_case(game_directory& directory, const char* name,
                        char (&least)[file_name_bytes]) {
  least[0] = '\0';
  for (std::size_t i = 0; i < listed_count(directory); ++i) {
    listed_entry& entry = directory.names[i];
    // Spelling is compared before presence, so only matching names can cost a look. Of "aB" and
    // "Ab", both there, "Ab" is kept, as capitals sort first in strcmp.
    if (strcasecmp(entry.name, name) == 0 && there_now(directory, entry) &&
        (least[0] == '\0' || std::strcmp(entry.name, least) < 0)) {
      (void)std::snprintf(least, sizeof least, "%s", entry.name);
    }
  }
  return least[0] != '\0';
}

// True is a firm answer; false may only mean that the listing cannot tell, because it does not
// keep the name or there is no listing.
bool listed_as_absent(game_directory& directory, const char* name) {
  char spelled[file_name_bytes];
  return listing_covers(name) && directory_listed(directory) &&
         !listed_in_any_case(directory, name, spelled);
}

bool listing_covers(const char* name) {
  return is_game_name(name, true);
}

void note_name_changed(game_directory& directory, const char* name) {
  if (!directory_listed(directory) || !listing_covers(name)) {
    return;
  }
  listed_entry* entry = exact_entry(directory, name);
  if (entry == nullptr) {
    entry = add_entry(directory, name, DT_UNKNOWN);
  }
  // A name left out of the table would be taken as absent, so with no room for it the whole
  // listing is given up.
  if (entry == nullptr) {
    enter(directory, directory_state::by_name);
    return;
  }
  entry->state = name_state::changed;
  entry->type = DT_UNKNOWN;
}

}  // namespace zp
