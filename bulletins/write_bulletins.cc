#include <strings.h>

#include <cstdio>
#include <cstring>

#include "bulletins/bulletin_file.h"
#include "bulletins/bulletins.h"
#include "console/console.h"

namespace zp {
namespace {

constexpr const char* wildcat_kind = "WILDCAT3";

void upper_case_letters(char* text) {
  for (; *text != '\0'; ++text) {
    if (*text >= 'a' && *text <= 'z') {
      *text = static_cast<char>(*text - 'a' + 'A');
    }
  }
}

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

// An empty kind, or any beginning of "WILDCAT3", is taken to mean that the
// BBS shows the Wildcat! bulletin only, so no plain copy is made.
bool plain_copy_wanted(const bulletin_settings& settings) {
  return (settings.plain_path[0] != '\0' || settings.plain_path_holds_nul) &&
         strncasecmp(settings.kind, wildcat_kind, std::strlen(settings.kind)) != 0;
}

void write_plain_copy(const char* path, const bulletin_content& content, game_directory& directory,
                      bool dry_run) {
  bulletin_file out;
  start_bulletin(out, path);
  write_plain_bulletin(out, content);
  (void)save_bulletin(out, directory, dry_run);
}

}  // namespace

void write_bulletins(bulletin_settings& settings, const run_date& date, const top_ten& table,
                     const alltime_record& alltime, game_directory& directory, bool dry_run) {
  const bulletin_content content{&table, &alltime, date.month};
  upper_case_letters(settings.kind);
  start_bulletins();
  show_writing_line(settings.bulletin_path, settings.kind);
  if (!bulletin_path_usable(settings.bulletin_path, settings.bulletin_path_holds_nul)) {
    // Nothing is written for it; the plain copy goes on as for any bulletin error.
  } else if (strncasecmp(settings.kind, wildcat_kind, std::strlen(wildcat_kind)) == 0) {
    write_wildcat_bulletin(settings.bulletin_path, content, directory, dry_run);
  } else {
    write_ansi_bulletin(settings.bulletin_path, content, directory, dry_run);
  }
  if (plain_copy_wanted(settings)) {
    show_writing_line(settings.plain_path, "MONO");
    if (bulletin_path_usable(settings.plain_path, settings.plain_path_holds_nul)) {
      write_plain_copy(settings.plain_path, content, directory, dry_run);
    }
  }
  finish_bulletins();
}

}  // namespace zp
