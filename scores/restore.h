// Putting the records of the last purge back into the player file.
#pragma once

#include "files/file_error.h"
#include "files/game_directory.h"
#include "scores/records.h"

namespace zp {

enum class restore_outcome {
  restored,      // the archive's whole records are back in the player file
  no_archive,    // nothing to put back
  no_data_file,  // nothing to put it back into; no file is created
  in_use,        // the game kept the player file open for as long as we may wait
};

struct restore_summary {
  restore_outcome outcome;
  char data_file[file_name_bytes];  // the player file, as found
  char archive[file_name_bytes];    // its archive, as found
  unsigned long long records;       // whole records put back
  unsigned long long already;       // the archive's records the player file held already
};

/// Runs `put_back` over each whole record of `archive` that `data_file`
/// does not hold byte for byte, in the archive's order, and counts those it
/// holds in `already`: what a restore adds to the player file. The player
/// file is read through `data_fd` where that is open.
bool for_each_record_to_restore(const char* data_file, int data_fd, const char* archive,
                                void (*put_back)(const player_record&, void*), void* context,
                                unsigned long long& already, file_error& error);

/// Replaces the player file by its whole records, the archive's whole
/// records and its own part record, then removes the archive; finishes or
/// undoes what an interrupted restore left first. The directory must be
/// locked.
bool restore_archive(game_directory& directory, restore_summary& summary, file_error& error);

}  // namespace zp
