// Putting a bulletin's new bytes in place so that callers never see it half
// written: untouched when it already holds them, else replaced whole.
#pragma once

#include <cstddef>

#include "files/bulletin_target.h"
#include "files/file_error.h"
#include "files/game_directory.h"
#include "files/replacement_set.h"

namespace zp {

/// The suffix of the temporary a bulletin is written to beside its target.
constexpr const char* bulletin_temporary_suffix = ".zp_bull-tmp";

/// Makes the target hold exactly `bytes`; `changes` tells whether it did
/// not already. A target that already does is not opened for writing.
/// Otherwise the bytes go to a new temporary beside it, which takes the old
/// file's permissions (and owner and group where the run may) and is renamed
/// over it; where no rename can replace it (other hard links, a directory
/// the run cannot write) the file is written over in place without being
/// cut first. Failures before the first write are "opening", later ones
/// "writing"; the old bulletin stays after either. A dry run writes nothing:
/// its failure is one the opening would meet for want of permission.
/// In a `set`, a rename's folder joins it under `path` and is synced when
/// the set ends; without one it is synced at once.
bool store_bulletin(game_directory& directory, bulletin_target& target,
                    const bulletin_existing& existing, const unsigned char* bytes,
                    std::size_t length, bool dry_run, bool& changes, file_error& error,
                    replacement_set* set = nullptr, const char* path = nullptr);

}  // namespace zp
