// The game's directory as a run holds it under its lock: listed once, its
// game names in every spelling kept up to date by the run's own changes, so
// that no step lists it again or looks twice at a name it has already seen.
#pragma once

#include <sys/stat.h>

#include <cstddef>

#include "files/file_error.h"

namespace zp {

/// A directory holds a game file in a handful of spellings at most; one with
/// more is asked name by name, as if it had not been listed.
constexpr std::size_t most_listed = 32;

/// What the run knows of one listed name.
enum class name_state {
  listed,   // there, as the listing gave it; not looked at yet
  looked,   // `present`, `link_found` and `link` hold what lstat said
  changed,  // created, renamed or removed by the run: looked at when next asked
};

enum class target_state { unknown, found, absent };

struct listed_entry {
  char name[file_name_bytes];
  unsigned char type;  // as the listing gave it; DT_UNKNOWN once changed
  name_state state;
  bool present;
  bool link_found;
  struct stat link;
  target_state target_seen;  // what stat said of where a link leads
  struct stat target;
};

/// The directory's life, changed only by list_game_directory and when a
/// name the run makes finds no room:
///
///   unlisted --listed-----------------------------> listed
///   unlisted --not readable, or too many spellings---> by_name
///   listed   --a name made past the table's room-----> by_name
///
/// Listed, every game name there is in `names`, and a game file created
/// after the listing by anyone but the run is taken as absent, as a scan a
/// moment earlier would have missed it. By name, every look-up asks the
/// file system.
enum class directory_state { unlisted, listed, by_name };

struct game_directory {
  directory_state state;
  int fd;              // open for reading while listed, else -1
  struct stat status;  // its identity, while listed
  std::size_t count;
  listed_entry names[most_listed];
};

/// Lists the current directory, the game's, once the run holds its lock;
/// `directory` is unlisted before (a static one starts so).
void list_game_directory(game_directory& directory);

/// Closes the directory's descriptor; it is unlisted again.
void close_game_directory(game_directory& directory);

/// True while look-ups may ask the listing alone.
bool directory_listed(const game_directory& directory);

/// The directory's descriptor while listed, else -1.
int listed_directory(const game_directory& directory);

/// Whether the file `status` describes is the game's directory itself.
bool is_listed_directory(const game_directory& directory, const struct stat& status);

/// The number of listed names, each a game file's name in some spelling.
std::size_t listed_count(const game_directory& directory);
const char* listed_name(const game_directory& directory, std::size_t index);

/// Whether the name at `index` is there now (looked at again when the run
/// has changed it) and is, or leads through a link to, the file `status`
/// describes. With `by_own_name`, `status` is of a file found by a name that
/// was judged apart and no link: one of a single link then can only be
/// reached through a listed link.
bool listed_name_is(game_directory& directory, std::size_t index, const struct stat& status,
                    bool by_own_name);

/// Whether `name` is listed in exactly that spelling, and there now.
bool listed_exactly(game_directory& directory, const char* name);

/// Whether any spelling of `name` is listed and there now; `least` receives
/// the one that sorts first, or "" for none.
bool listed_in_any_case(game_directory& directory, const char* name,
                        char (&least)[file_name_bytes]);

/// Whether the listing shows `name` absent in every spelling, so that no
/// file system, blind to case or not, could find it.
bool listed_as_absent(game_directory& directory, const char* name);

/// Whether the listing keeps `name` at all: the game's own names do; for any
/// other the file system must be asked.
bool listing_covers(const char* name);

/// The one place the run tells of a name it has created, removed or renamed
/// (whether the call worked or not): it is looked at again when next asked.
void note_name_changed(game_directory& directory, const char* name);

}  // namespace zp
