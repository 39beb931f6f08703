// Telling whether a file is one of those a run reads or replaces, so that no
// bulletin and no leftover temporary can be one of them under another name.
#pragma once

#include <sys/stat.h>

#include "files/file_error.h"
#include "files/game_directory.h"

namespace zp {

/// Remembers the configuration file, opened at `path`, which counts as a
/// game file from now on.
void protect_configuration(const char* path, const struct stat& status);

/// Whether the file `status` describes is a game file in the game's
/// directory, in any spelling, or what such a name leads to through a link,
/// or the configuration; `twin` then names it. The temporaries count only
/// with `with_temporaries`. `by_own_name`: the file was found by a name, not
/// through a link, and that name has been judged by names_game_file.
bool is_game_file(game_directory& directory, const struct stat& status, bool with_temporaries,
                  char (&twin)[file_name_bytes], bool by_own_name = false);

/// The same for the run's lock file, asking whether it is another of them
/// too; the temporaries do not count.
bool is_game_file_besides_lock(game_directory& directory, const struct stat& status,
                               char (&twin)[file_name_bytes]);

/// Whether `name` is, in any case, the name of a game file (or, with
/// `with_temporaries`, of one of their temporaries).
bool is_game_name(const char* name, bool with_temporaries);

/// Whether `name` in `folder` (a descriptor) is the name, in any case, of a
/// game file or its temporary in the game's directory, or of the
/// configuration in its own.
bool names_game_file(game_directory& directory, int folder, const char* name);

}  // namespace zp
