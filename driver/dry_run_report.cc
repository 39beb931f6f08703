/*
 * Prints the findings of a dry run on standard output as short lines of plain text. Most functions
 * here only word what the caller has found out; tell_directory asks the system itself, and
 * tell_kind works the choice out from the settings. They keep nothing between calls, so the order
 * of the calls is the order of the lines.
 */
#include <unistd.h>

#include <cstdio>

#include "bulletins/bulletin_choice.h"
#include "console/console.h"
#include "driver/night_report.h"
#include "driver/report.h"
#include "files/game_files.h"

namespace zp {
namespace {

// 24 bytes are enough for the 20 digits of the largest 64-bit value and the closing NUL.
void output_number(unsigned long long number) {
  char text[24];
  (void)std::snprintf(text, sizeof text, "%llu", number);
  output_text(text);
}

}  // namespace

void tell_directory() {
  char directory[file_name_bytes];
  // getcwd fails when the path does not fit the buffer, among other causes; "." then stands in for
  // it.
  output_around("Directory: ", getcwd(directory, sizeof directory) != nullptr ? directory : ".",
                "\n");
}

void tell_lock_access(lock_access found) {
  // Any other state prints nothing, so a missing line means there was nothing to tell.
  if (found == lock_access::would_set_back) {
    output_around("", lock_file_name, ": any account may open it; would be set to 0660\n");
  } else if (found == lock_access::left_open) {
    output_around("", lock_file_name,
                  ": any account may open it; a run as its owner would set it to 0660\n");
  }
}

void tell_stop_state(stop_state found) {
  if (found == stop_state::purge_unfinished) {
    output_text("Stopped purge: would be undone before tonight's purge\n");
  } else if (found == stop_state::previous_left) {
    output_around("", previous_archive, ": would be removed\n");
  }
}

void tell_player_file(const month_summary& month) {
  // An empty name means no player file was found, so there is no count to give.
  if (month.player_file[0] == '\0') {
    output_around("", player_file_name, ": none here; the bulletins would show no players\n");
    return;
  }
  output_around("", month.player_file, ": ");
  output_number(month.records_read);
  output_text(month.records_read == 1 ? " record\n" : " records\n");
}

void tell_purge(const month_summary& month) {
  // Every other outcome gets the same words, whatever kept the purge from happening.
  if (month.outcome != purge_outcome::purged) {
    output_text("Purge: none\n");
    return;
  }
  // The game may hold the file open when the night comes; that would put
  // the purge off to the night after.
  const char* archive = month.archive;
  output_text("Purge: ");
  // Adding and replacing are worded apart. One record replacing an archive of 40 reads "Purge: 1
  // record to player.old, replacing its 40, unless the game holds player.dat then".
  if (month.added_to_archive) {
    output_number(month.records_added);
    output_around(month.records_added == 1 ? " record added to " : " records added to ", archive,
                  " (");
    output_number(month.archive_records);
    output_text(" there)");
  } else {
    output_number(month.records_moved);
    output_around(month.records_moved == 1 ? " record to " : " records to ", archive, "");
    if (month.archive_there) {
      output_text(", replacing its ");
      output_number(month.archive_records);
    }
  }
  output_around(", unless the game holds ", month.player_file, " then\n");
}

void tell_alltime(const alltime_file& stored, const alltime_record& alltime, bool would_change) {
  output_text("All-time high: ");
  if (no_alltime_holder(alltime)) {
    output_text("none");
  } else {
    char name[alltime_name_bytes];
    alltime_name(alltime, name);
    // The longest score, a blank and the 11 characters of -2147483648, takes 13 bytes with its
    // NUL.
    char score[16];
    (void)std::snprintf(score, sizeof score, " %d", alltime.score);
    output_around("", name, score);
  }
  // With no stored file name, the usual name is shown instead.
  output_around(" (", stored.name[0] != '\0' ? stored.name : alltime_file_name,
                would_change ? " would change)\n" : " unchanged)\n");
}

void tell_kind(const bulletin_settings& settings) {
  // The same chooser serves write_bulletins, so this line and the night's bulletins follow one
  // rule.
  const bulletin_choice choice = choose_bulletins(settings);
  output_text(choice.wildcat ? "Kind: Wildcat! @-codes" : "Kind: ANSI");
  output_text(choice.plain_copy ? " and a plain copy (" : ", no plain copy (");
  if (settings.kind[0] == '\0') {
    output_text("line 6 is empty)\n");
    return;
  }
  // Quoted, so that a blank at the end shows.
  output_around("line 6 reads \"", settings.kind, "\"");
  if (choice.kind_is_stem && !choice.wildcat) {
    output_around(", a beginning of ", wildcat_kind, "");
  } else if (!choice.kind_is_stem && !choice.plain_copy) {
    output_text("; line 8 is empty");
  }
  output_text(")\n");
}

void tell_top_ten(const top_ten& table) {
  // Slots count from 1 with the first rank in the highest: with n at 3, slot 3 prints as rank 1
  // and slot 1 as rank 3. An empty table prints nothing.
  for (int slot = table.n, rank = 1; slot >= 1; --slot, ++rank) {
    char line[64];
    (void)std::snprintf(line, sizeof line, "Top ten: %2d ", rank);
    // The name is printed apart from the buffer, so its length cannot cut the line short.
    output_around(line, table.slot[slot].name, "");
    (void)std::snprintf(line, sizeof line, " %d\n", table.slot[slot].score);
    output_text(line);
  }
}

}  // namespace zp
