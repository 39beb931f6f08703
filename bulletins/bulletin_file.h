// A bulletin being made: DOS text, so every line feed goes out as CR LF. It
// is made whole in memory first, so that it can be compared with what is on
// disk and put there in one piece.
#pragma once

#include <cstddef>

#include "files/bulletin_target.h"
#include "files/game_directory.h"
#include "files/replacement_set.h"

namespace zp {

/// Room for the longest bulletin, ten entries of the widest layout, twice over.
constexpr std::size_t bulletin_capacity = 4096;

struct bulletin_file {
  const char* path;  // as configured, as messages name it
  std::size_t length;
  int error;  // errno once the bytes cannot be made, 0 while all is well
  unsigned char bytes[bulletin_capacity];
};

/// Starts an empty bulletin for `path`.
void start_bulletin(bulletin_file& out, const char* path);

void put_text(bulletin_file& out, const char* text, std::size_t length);
void put_text(bulletin_file& out, const char* text);
void put_repeated(bulletin_file& out, unsigned char byte, int count);

/// printf-style line content.
void put_format(bulletin_file& out, const char* format, ...) __attribute__((format(printf, 2, 3)));

/// Puts the bulletin at its path: untouched when the file there already
/// holds these bytes, else replaced whole. A failure is reported on standard
/// output, "Error opening bulletins to write: <path>: <reason>" when the file
/// cannot be opened or created, "Error writing <path>: <reason>" after that;
/// false after such a report.
/// A dry run writes nothing, and one line on standard output says whether
/// the bulletin would change. In a `set`, its folder is synced when the set
/// ends (finish_bulletins); without one, at once.
/// `went`, when given, is noted with where the path led, whatever then
/// became of the bulletin. A bulletin whose path leads to one of the
/// `apart_count` places `apart_from`, earlier bulletins', is refused ("the
/// same file as line 7's bulletin"), so that no bulletin takes another's place.
bool save_bulletin(const bulletin_file& out, game_directory& directory, bool dry_run,
                   replacement_set* set, bulletin_place* went = nullptr,
                   const bulletin_place* const* apart_from = nullptr, std::size_t apart_count = 0);

/// False, after reporting it as a bulletin that cannot be opened, for a path
/// that cannot be the Linux path of a bulletin: one from DOS (a drive letter
/// or a backslash), one that a NUL byte cut short, or one that ends in a
/// blank or a tab, which is told with the `line` of `configuration` it is on.
bool bulletin_path_usable(const char* path, bool holds_nul, int line, const char* configuration);

/// Ends the set the bulletins were saved in, syncing each of their folders
/// once; a failed sync is reported for each bulletin it covers, as a
/// failure of save_bulletin is.
void finish_bulletins(replacement_set& set);

}  // namespace zp
