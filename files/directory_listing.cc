#include "files/directory_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "files/game_file_check.h"
#include "files/remembered_listing.h"

namespace zp {
namespace {

// A directory holds a game file in a handful of spellings at most; one with
// more is asked name by name, as if it had not been listed.
constexpr std::size_t most_listed = 32;
static_assert(most_listed == most_remembered, "a listing and the names kept hold as many");

struct listed_entry {
  char name[file_name_bytes];
  unsigned char type;  // as the listing gave it (DT_UNKNOWN once changed)
  bool changed;        // by the run since it was last looked at
  bool present;
  bool looked;  // `link_found` and `link` hold what lstat said
  bool link_found;
  struct stat link;
  bool target_looked;  // `target_found` and `target` hold what stat said
  bool target_found;
  struct stat target;
};

struct listing_state {
  bool dry_run;
  bool early;  // look-ups may list the directory before the lock
  bool wanted;
  bool taken;
  bool usable;
  bool recalled;    // from the names kept on the directory, not read now
  bool remembered;  // kept on the directory by this run, or needs no keeping
  int fd;
  struct stat directory;
  std::timespec listed_at;
  listed_entry entries[most_listed];
  std::size_t count;
};

listing_state listing = {false, false, false, false, false, false, false, -1, {}, {}, {}, 0};

// Large enough for a few hundred names per call; a directory of thousands
// takes more calls, never more memory.
alignas(8) unsigned char entry_block[32768];

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

listed_entry* add_entry(const char* name, unsigned char type) {
  if (listing.count == most_listed) {
    listing.usable = false;
    return nullptr;
  }
  listed_entry& entry = listing.entries[listing.count++];
  entry = listed_entry{};
  (void)std::snprintf(entry.name, sizeof entry.name, "%s", name);
  entry.type = type;
  entry.present = true;
  return &entry;
}

listed_entry* exact_entry(const char* name) {
  for (std::size_t i = 0; i < listing.count; ++i) {
    if (std::strcmp(listing.entries[i].name, name) == 0) {
      return &listing.entries[i];
    }
  }
  return nullptr;
}

bool read_entries() {
  for (;;) {
    const ssize_t got = getdents64(listing.fd, entry_block, sizeof entry_block);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      return got == 0;
    }
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(entry_block + at);
      if (is_game_name(entry->d_name, true) && add_entry(entry->d_name, entry->d_type) == nullptr) {
        return false;
      }
      at += entry->d_reclen;
    }
  }
}

// Under the lock, a listing read now is kept on a crowded directory for the
// nights after it; a dry run writes nothing.
void remember_if_wanted() {
  if (!listing.wanted || !listing.usable || listing.recalled || listing.remembered ||
      listing.dry_run) {
    return;
  }
  listing.remembered = true;
  if (!listing_worth_remembering(listing.directory)) {
    return;
  }
  static remembered_listing names;
  names.count = 0;
  for (std::size_t i = 0; i < listing.count; ++i) {
    const listed_entry& entry = listing.entries[i];
    const std::size_t length = std::strlen(entry.name);
    if (length >= remembered_name_bytes) {
      return;
    }
    std::memcpy(names.names[names.count], entry.name, length + 1);
    names.types[names.count++] = entry.type;
  }
  remember_listing(listing.fd, listing.directory, listing.listed_at, names);
}

bool recall_entries() {
  static remembered_listing names;
  if (!recall_listing(listing.fd, listing.directory, listing.listed_at, names)) {
    return false;
  }
  for (std::size_t i = 0; i < names.count; ++i) {
    (void)add_entry(names.names[i], names.types[i]);
  }
  listing.recalled = true;
  return true;
}

void take_listing() {
  listing.taken = true;
  listing.fd = open(".", O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
  if (listing.fd < 0) {
    return;
  }
  listing.usable = true;
  if (clock_gettime(CLOCK_REALTIME, &listing.listed_at) != 0 ||
      fstat(listing.fd, &listing.directory) != 0) {
    listing.usable = false;
    return;
  }
  if (recall_entries()) {
    return;
  }
  if (!read_entries()) {
    listing.usable = false;
  }
  remember_if_wanted();
}

void look(listed_entry& entry) {
  entry.link_found = fstatat(listing.fd, entry.name, &entry.link, AT_SYMLINK_NOFOLLOW) == 0;
  // A name that cannot be looked at is still there; what fails to read it
  // says why.
  entry.present = entry.link_found || errno != ENOENT;
  entry.looked = true;
  entry.target_looked = false;
}

// Whether the name is there, as listed, or as it is now once the run has
// changed it.
bool there_now(listed_entry& entry) {
  if (entry.changed) {
    entry.changed = false;
    look(entry);
  }
  return entry.present;
}

bool listed_in_any_case_now(const char* name, char (&least)[file_name_bytes]) {
  least[0] = '\0';
  for (std::size_t i = 0; i < listing.count; ++i) {
    listed_entry& entry = listing.entries[i];
    if (strcasecmp(entry.name, name) == 0 && there_now(entry) &&
        (least[0] == '\0' || std::strcmp(entry.name, least) < 0)) {
      (void)std::snprintf(least, sizeof least, "%s", entry.name);
    }
  }
  return least[0] != '\0';
}

bool same_time(const std::timespec& a, const std::timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// A listing taken before the lock still holds when the directory has not
// changed since, and its last change was well before the listing: any
// change after it then has a later time stamp, however coarse. Names kept
// on the directory were believed only with its mtime settled, and writing
// them changed its ctime alone.
bool unchanged_since_listed() {
  struct stat now;
  const std::timespec& last_change =
      listing.recalled ? listing.directory.st_mtim : listing.directory.st_ctim;
  return listing.usable && fstat(listing.fd, &now) == 0 &&
         same_time(now.st_mtim, listing.directory.st_mtim) &&
         same_time(now.st_ctim, listing.directory.st_ctim) &&
         last_change.tv_sec < listing.listed_at.tv_sec - stamp_margin_seconds;
}

}  // namespace

void keep_one_directory_listing(bool dry_run) {
  // One taken before the lock may miss what another run did meanwhile.
  if (listing.taken && !listing.wanted && !unchanged_since_listed()) {
    if (listing.fd >= 0) {
      (void)close(listing.fd);
    }
    listing = listing_state{false, false, false, false, false, false, false, -1, {}, {}, {}, 0};
  }
  listing.wanted = true;
  listing.dry_run = dry_run;
  remember_if_wanted();
}

void list_directory_early() {
  listing.early = true;
}

bool find_listed_spelling(const char* name, char (&least)[file_name_bytes]) {
  if (!directory_listed()) {
    return false;
  }
  (void)listed_in_any_case_now(name, least);
  return true;
}

bool directory_listed() {
  if ((listing.wanted || listing.early) && !listing.taken) {
    take_listing();
  }
  return listing.usable;
}

int listed_directory() {
  return directory_listed() ? listing.fd : -1;
}

const struct stat& listed_directory_status() {
  return listing.directory;
}

bool is_listed_directory(const struct stat& status) {
  return directory_listed() && same_file(status, listing.directory);
}

std::size_t listed_count() {
  return directory_listed() ? listing.count : 0;
}

const char* listed_name(std::size_t index) {
  return listing.entries[index].name;
}

bool listed_name_is(std::size_t index, const struct stat& status, bool by_own_name) {
  listed_entry& entry = listing.entries[index];
  if (!there_now(entry)) {
    return false;
  }
  // A file of one link has no name but the one it was found by: only a
  // symbolic link here can lead to it.
  const bool only_a_link_could_be_it =
      by_own_name && status.st_nlink == 1 && entry.type != DT_UNKNOWN && entry.type != DT_LNK;
  if (!entry.looked && only_a_link_could_be_it) {
    return false;
  }
  if (!entry.looked) {
    look(entry);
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
  if (!entry.target_looked) {
    entry.target_found = fstatat(listing.fd, entry.name, &entry.target, 0) == 0;
    entry.target_looked = true;
  }
  return entry.target_found && same_file(entry.target, status);
}

bool listed_exactly(const char* name) {
  listed_entry* entry = directory_listed() ? exact_entry(name) : nullptr;
  return entry != nullptr && there_now(*entry);
}

bool listed_in_any_case(const char* name, char (&least)[file_name_bytes]) {
  least[0] = '\0';
  return directory_listed() && listed_in_any_case_now(name, least);
}

bool listed_as_absent(const char* name) {
  char spelled[file_name_bytes];
  return listing_covers(name) && directory_listed() && !listed_in_any_case(name, spelled);
}

bool listing_covers(const char* name) {
  return is_game_name(name, true);
}

void note_name_changed(const char* name) {
  if (!listing.taken || !listing.usable || !listing_covers(name)) {
    return;
  }
  listed_entry* entry = exact_entry(name);
  if (entry == nullptr) {
    entry = add_entry(name, DT_UNKNOWN);
  }
  if (entry != nullptr) {
    entry->changed = true;
    entry->type = DT_UNKNOWN;
  }
}

void note_file_looked_at(const char* name, const struct stat& status) {
  listed_entry* entry = listing.taken && listing.usable ? exact_entry(name) : nullptr;
  if (entry == nullptr) {
    return;
  }
  entry->changed = false;
  entry->present = true;
  entry->looked = true;
  entry->link_found = true;
  entry->link = status;
  entry->target_looked = true;
  entry->target_found = true;
  entry->target = status;
}

void listed_name_vanished(const char* name) {
  if (!listing.taken || !listing.usable || !listing.recalled) {
    return;
  }
  // Asked again from here on; forgotten once, and nothing of this run
  // written back.
  note_name_changed(name);
  listing.recalled = false;
  listing.remembered = true;
  if (!listing.dry_run) {
    forget_listing(listing.fd);
  }
}

}  // namespace zp
