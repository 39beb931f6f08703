/*
 * Writes one run's bulletins: the main one in the kind the settings ask for, a plain copy when one
 * is chosen, and last month's when the caller passes it. The order matters, because the place
 * recorded for an earlier bulletin is handed to the later ones as a file they must stay apart
 * from. All of them share one replacement set, begun before the first and finished after the last.
 * A path found unusable skips only its own bulletin.
 */
#include <cstdio>

#include "bulletins/bulletin_choice.h"
#include "bulletins/bulletin_file.h"
#include "bulletins/bulletins.h"
#include "console/console.h"

namespace zp {
namespace {

// Only a to z change, so digits and CP437 letters above 0x7F stay: "wildcat3" becomes "WILDCAT3".
void upper_case_letters(char* text) {
  for (; *text != '\0'; ++text) {
    if (*text >= 'a' && *text <= 'z') {
      *text = static_cast<char>(*text - 'a' + 'A');
    }
  }
}

// The path and the kind go through console_name because they may come from the configuration and
// hold control bytes; the fixed words need no marking.
void show_writing_line(const char* path, const char* kind) {
  console_colour(pc_white);
  console_text("                              Writing: ");
  console_colour(pc_light_cyan);
  console_name(path);
  console_colour(pc_cyan);
  console_text("  ( ");
  console_colour(pc_yellow);
  console_name(kind);
  console_colour(pc_cyan);
  console_text(" )\n\r");
  console_line_done();
}

// Only a run that only looks says so: the night has nothing to write.
void tell_last_month_left(const last_month_bulletin& last, bool dry_run) {
  if (!dry_run) {
    return;
  }
  output_name(last.path);
  output_text(": left as it is (");
  output_name(last.standings->archive);
  output_text(" holds no record of ");
  output_text(month_names[last.standings->month]);
  output_text(")\n");
}

void write_plain_copy(const char* path, const bulletin_content& content, game_directory& directory,
                      bool dry_run, replacement_set& set, const bulletin_place& main_bulletin,
                      bulletin_place& plain_copy) {
  bulletin_file out;
  start_bulletin(out, path);
  write_plain_bulletin(out, content);
  // The 1 passed beside this array is its length, so the two change together.
  const bulletin_place* const apart[] = {&main_bulletin};
  (void)save_bulletin(out, directory, dry_run, &set, &plain_copy, apart, 1);
}

// In the main bulletin's kind, apart from both configured bulletins; with
// nothing of last month in the archive, the one there stays.
void write_last_month(const last_month_bulletin& last, const char* kind, bool wildcat,
                      const alltime_record& alltime, game_directory& directory, bool dry_run,
                      replacement_set& set, const bulletin_place& main_bulletin,
                      const bulletin_place& plain_copy) {
  const last_month_standings& standings = *last.standings;
  if (!standings.any) {
    tell_last_month_left(last, dry_run);
    return;
  }
  show_writing_line(last.path, kind);
  // This path comes from no configuration line, hence the 0 and the null pointer where the other
  // calls pass 7 or 8 and the file.
  if (!bulletin_path_usable(last.path, false, 0, nullptr)) {
    return;
  }
  // Last month's table and month are paired with the same all-time record the other bulletins
  // show.
  const bulletin_content content{&standings.table, &alltime, standings.month};
  const bulletin_place* const apart[] = {&main_bulletin, &plain_copy};
  if (wildcat) {
    (void)write_wildcat_bulletin(last.path, content, directory, dry_run, &set, nullptr, apart, 2);
  } else {
    (void)write_ansi_bulletin(last.path, content, directory, dry_run, &set, nullptr, apart, 2);
  }
}

}  // namespace

void write_bulletins(bulletin_settings& settings, const char* configuration, const run_date& date,
                     const top_ten& table, const alltime_record& alltime, game_directory& directory,
                     bool dry_run, const last_month_bulletin* last) {
  const bulletin_content content{&table, &alltime, date.month};
  // Chosen from the kind as configured; the upper-casing below serves the console lines here, but
  // the caller's settings keep the changed text.
  const bulletin_choice choice = choose_bulletins(settings);
  // Where the main bulletin went, which the plain copy must not overwrite.
  bulletin_place main_bulletin;
  // Stays false when the main path is refused, as no save then gets to fill the place in.
  main_bulletin.known = false;
  main_bulletin.line = 7;
  bulletin_place plain_copy;
  plain_copy.known = false;
  upper_case_letters(settings.kind);
  // Every bulletin's folder is synced once, after the last of them is in place.
  replacement_set set;
  begin_replacement_set(set);
  show_writing_line(settings.bulletin_path, settings.kind);
  if (!bulletin_path_usable(settings.bulletin_path, settings.bulletin_path_holds_nul, 7,
                            configuration)) {
    // Nothing is written for it; the plain copy goes on as for any bulletin error.
  } else if (choice.wildcat) {
    write_wildcat_bulletin(settings.bulletin_path, content, directory, dry_run, &set,
                           &main_bulletin);
  } else {
    write_ansi_bulletin(settings.bulletin_path, content, directory, dry_run, &set, &main_bulletin);
  }
  if (choice.plain_copy) {
    show_writing_line(settings.plain_path, "MONO");
    if (bulletin_path_usable(settings.plain_path, settings.plain_path_holds_nul, 8,
                             configuration)) {
      write_plain_copy(settings.plain_path, content, directory, dry_run, set, main_bulletin,
                       plain_copy);
    }
  }
  // Set with or without a plain copy, since write_last_month receives this place either way.
  plain_copy.line = 8;
  if (last != nullptr) {
    write_last_month(*last, settings.kind, choice.wildcat, alltime, directory, dry_run, set,
                     main_bulletin, plain_copy);
  }
  // No path through the function returns early, so the set is finished even when no bulletin was
  // written.
  finish_bulletins(set);
}

}  // namespace zp
