#include <cstdio>

#include "bulletins/bulletin_choice.h"
#include "bulletins/bulletin_file.h"
#include "bulletins/bulletins.h"
#include "console/console.h"

namespace zp {
namespace {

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

void write_plain_copy(const char* path, const bulletin_content& content,
                      const bulletin_place& main_bulletin) {
  bulletin_file out;
  start_bulletin(out, path);
  write_plain_bulletin(out, content);
  (void)save_bulletin(out, nullptr, &main_bulletin);
}

}  // namespace

void write_bulletins(bulletin_settings& settings, const char* configuration, const run_date& date,
                     const top_ten& table, const alltime_record& alltime) {
  const bulletin_content content{&table, &alltime, date.month};
  const bulletin_choice choice = choose_bulletins(settings);
  // Where the main bulletin went, which the plain copy must not overwrite.
  bulletin_place main_bulletin;
  main_bulletin.known = false;
  upper_case_letters(settings.kind);
  start_bulletins();
  show_writing_line(settings.bulletin_path, settings.kind);
  if (!bulletin_path_usable(settings.bulletin_path, settings.bulletin_path_holds_nul, 7,
                            configuration)) {
    // Nothing is written for it; the plain copy goes on as for any bulletin error.
  } else if (choice.wildcat) {
    write_wildcat_bulletin(settings.bulletin_path, content, &main_bulletin);
  } else {
    write_ansi_bulletin(settings.bulletin_path, content, &main_bulletin);
  }
  if (choice.plain_copy) {
    show_writing_line(settings.plain_path, "MONO");
    if (bulletin_path_usable(settings.plain_path, settings.plain_path_holds_nul, 8,
                             configuration)) {
      write_plain_copy(settings.plain_path, content, main_bulletin);
    }
  }
  finish_bulletins();
}

}  // namespace zp
