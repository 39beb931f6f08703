#include "driver/configuration.h"

#include <cstring>

namespace zp {
namespace {

constexpr int dos_end_of_file = 0x1A;
constexpr int lines_skipped = 5;

// The game writes its configuration as DOS text: carriage returns vanish and
// a Ctrl-Z byte ends the file, as the DOS runtime's text mode does.
struct dos_text_reader {
  std::FILE* file;
  bool ended;
};

int next_character(dos_text_reader& reader) {
  while (!reader.ended) {
    const int c = std::getc(reader.file);
    if (c == EOF || c == dos_end_of_file) {
      reader.ended = true;
    } else if (c != '\r') {
      return c;
    }
  }
  return EOF;
}

void skip_line(dos_text_reader& reader) {
  int c;
  do {
    c = next_character(reader);
  } while (c != EOF && c != '\n');
}

// Reads up to `bound` characters, stopping after a line feed, which is then
// dropped; a longer line is left for the next read.
void read_bounded(dos_text_reader& reader, char* value, int bound, bool& holds_nul) {
  int length = 0;
  holds_nul = false;
  while (length < bound) {
    const int c = next_character(reader);
    if (c == EOF) {
      break;
    }
    holds_nul = holds_nul || c == '\0';
    value[length++] = static_cast<char>(c);
    if (c == '\n') {
      break;
    }
  }
  if (length > 0 && value[length - 1] == '\n') {
    --length;
  }
  value[length] = '\0';
}

}  // namespace

bool read_bulletin_settings(std::FILE* file, bulletin_settings& settings) {
  std::memset(&settings, 0, sizeof settings);
  dos_text_reader reader{file, false};
  for (int line = 0; line < lines_skipped; ++line) {
    skip_line(reader);
  }
  read_bounded(reader, settings.kind, kind_bound, settings.kind_holds_nul);
  read_bounded(reader, settings.bulletin_path, path_bound, settings.bulletin_path_holds_nul);
  read_bounded(reader, settings.plain_path, path_bound, settings.plain_path_holds_nul);
  return std::ferror(file) == 0;
}

}  // namespace zp
