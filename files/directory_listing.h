// The run's one listing of the game's directory: which game files are there,
// in any spelling, and what each is, so that no step lists the directory
// again or looks twice at a file it has already seen.
#pragma once

#include <sys/stat.h>

#include <cstddef>

#include "files/file_error.h"

namespace zp {

/// From here on the run holds the game's directory: the first look-up lists
/// it, once, and every later one asks that listing. A game file created
/// after it by anyone but the run is taken as absent, as a scan a moment
/// earlier would have missed it. Before this call (and list_directory_early)
/// look-ups ask the file system, as they must while another run may still be
/// changing names. A dry run keeps nothing on the directory.
void keep_one_directory_listing(bool dry_run);

/// Lets the look-ups below list the directory before the lock, for the
/// clock check; keep_one_directory_listing then keeps that listing only if
/// the directory has not changed since, nor shortly before it.
void list_directory_early();

/// The spelling of `name` that sorts first among those listed, or "" for
/// none. False before list_directory_early or keep_one_directory_listing,
/// or when the directory cannot be listed; the caller then reads it itself.
bool find_listed_spelling(const char* name, char (&least)[file_name_bytes]);

/// True when the listing is there to ask (taken now if needed): not before
/// keep_one_directory_listing, nor when the directory could not be read or
/// holds more game names than it keeps.
bool directory_listed();

/// The game's directory, open for reading (kept from the listing), or -1.
int listed_directory();

/// What fstat said of the game's directory when it was listed.
const struct stat& listed_directory_status();

/// Whether the file `status` describes is the game's directory itself.
bool is_listed_directory(const struct stat& status);

/// The number of listed names, each a game file's name in some spelling.
std::size_t listed_count();
const char* listed_name(std::size_t index);

/// Whether the name at `index` is there now (looked at again when the run
/// has changed it) and is, or leads through a link to, the file `status`
/// describes. With `by_own_name`, `status` is of a file found by a name that
/// was judged apart and no link: one of a single link then can only be
/// reached through a listed link.
bool listed_name_is(std::size_t index, const struct stat& status, bool by_own_name);

/// Whether `name` is listed in exactly that spelling, and there now.
bool listed_exactly(const char* name);

/// Whether any spelling of `name` is listed and there now; `least` receives
/// the one that sorts first.
bool listed_in_any_case(const char* name, char (&least)[file_name_bytes]);

/// Whether the listing shows `name` absent in every spelling, so that no
/// file system, blind to case or not, could find it.
bool listed_as_absent(const char* name);

/// Whether the listing keeps `name` at all: the game's own names do; for any
/// other the file system must be asked.
bool listing_covers(const char* name);

/// The run has created, removed or renamed `name`: it is looked at again
/// when next asked about.
void note_name_changed(const char* name);

/// The run found no file at `name`, which it had taken to be there: names
/// kept on the directory for the listing are wrong, and are forgotten.
void listed_name_vanished(const char* name);

/// The run has just opened `name`, a regular file, not through a link, and
/// `status` is what fstat said of it.
void note_file_looked_at(const char* name, const struct stat& status);

}  // namespace zp
