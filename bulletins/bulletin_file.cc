/*
 * Builds a bulletin in a fixed memory buffer and hands the finished bytes to the file layer in one
 * piece. The put functions leave any failure in out.error, which stops later text, and
 * save_bulletin then refuses the whole bulletin. So a bulletin is started, filled by any number of
 * puts and saved, and the callers in between need no checks of their own. Failures of the path
 * check, the save and the closing folder syncs all go through one reporter, so they read alike.
 */
#include "bulletins/bulletin_file.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "console/console.h"
#include "files/bulletin_target.h"
#include "files/file_error.h"
#include "files/store_bulletin.h"

namespace zp {
namespace {

void append(bulletin_file& out, char byte) {
  // A full buffer drops the byte and leaves the error behind: length never passes 4096, and a
  // bulletin cut short cannot be saved as if it were whole.
  if (out.length == sizeof out.bytes) {
    out.error = ENOBUFS;
    return;
  }
  out.bytes[out.length++] = static_cast<unsigned char>(byte);
}

void report_bulletin_failure(const char* path, const file_error& error) {
  file_error shown = error;
  // Named by the path as configured, whatever name the step failed on.
  (void)std::snprintf(shown.file, sizeof shown.file, "%s", path);
  if (std::strcmp(error.action, "opening") == 0) {
    shown.action = "opening bulletins to write:";
  }
  mark_control_bytes(shown.file);
  mark_control_bytes(shown.reason);
  char message[2 * file_name_bytes + 128];
  describe_file_error(shown, message, sizeof message);
  output_text(message);
}

// A drive letter or a backslash: a configuration brought over from DOS,
// whose path would make a file of that literal name here.
bool is_dos_path(const char* path) {
  // path[1] is read only after a letter in path[0], so an empty path is not read past its end. A
  // relative name such as "a:b" counts as a drive too.
  const bool drive =
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) && path[1] == ':';
  return drive || std::strchr(path, '\\') != nullptr;
}

// DOS names never end in a blank, and an editor does not show one: such a
// path would make a new file beside the one the BBS shows.
bool ends_in_a_blank(const char* path) {
  const std::size_t length = std::strlen(path);
  return length > 0 && (path[length - 1] == ' ' || path[length - 1] == '\t');
}

}  // namespace

void start_bulletin(bulletin_file& out, const char* path) {
  // Only the pointer is kept, so the path's text must stay in place until the bulletin has been
  // saved.
  out.path = path;
  out.length = 0;
  out.error = 0;
}

void put_text(bulletin_file& out, const char* text, std::size_t length) {
  for (std::size_t i = 0; i < length && out.error == 0; ++i) {
    // Callers pass bare line feeds: "a\n" goes out as three bytes, while "a\r\n" would go out with
    // two carriage returns.
    if (text[i] == '\n') {
      append(out, '\r');
    }
    append(out, text[i]);
  }
}

void put_text(bulletin_file& out, const char* text) {
  put_text(out, text, std::strlen(text));
}

void put_repeated(bulletin_file& out, unsigned char byte, int count) {
  for (int i = 0; i < count; ++i) {
    put_text(out, reinterpret_cast<const char*>(&byte), 1);
  }
}

void put_format(bulletin_file& out, const char* format, ...) {
  char line[512];
  va_list arguments;
  va_start(arguments, format);
  const int length = std::vsnprintf(line, sizeof line, format, arguments);
  va_end(arguments);
  if (length < 0) {
    out.error = EINVAL;
    return;
  }
  // vsnprintf returns the length the whole line would have had, not what fitted. A line of 600
  // bytes is therefore cut to the 511 in the buffer, and loses its line feed with its tail.
  put_text(out, line, static_cast<std::size_t>(length) < sizeof line ? length : sizeof line - 1);
}

bool bulletin_path_usable(const char* path, bool holds_nul, int line, const char* configuration) {
  file_error error;
  const char* shown = path;
  char quoted[file_name_bytes];
  // Tested first, because the text ends at the NUL and the other tests would judge only what is
  // left of the path.
  if (holds_nul) {
    fail_because(error, "opening", path, "holds a NUL byte");
  } else if (is_dos_path(path)) {
    fail_because(error, "opening", path, "a DOS path; give the bulletin's Linux path");
  } else if (ends_in_a_blank(path)) {
    char reason[64];
    if (line == 0) {
      fail_because(error, "opening", path, "ends in a blank; remove it from the command line");
    } else {
      (void)std::snprintf(reason, sizeof reason, "ends in a blank; remove it from line %d of ",
                          line);
      fail_because(error, "opening", path, reason, configuration);
    }
    // Quoted, so that the blank shows.
    (void)std::snprintf(quoted, sizeof quoted, "\"%s\"", path);
    shown = quoted;
  } else {
    return true;
  }
  report_bulletin_failure(shown, error);
  return false;
}

// The earlier bulletin `target` would take the place of, if any.
const bulletin_place* place_taken(const bulletin_target& target,
                                  const bulletin_place* const* apart_from,
                                  std::size_t apart_count) {
  // With an apart_count of 0 the list is never read, so it may be null.
  for (std::size_t i = 0; i < apart_count; ++i) {
    if (is_bulletin_place(target, *apart_from[i])) {
      return apart_from[i];
    }
  }
  return nullptr;
}

bool not_in_place_of(const bulletin_target& target, const bulletin_place* const* apart_from,
                     std::size_t apart_count, file_error& error) {
  const bulletin_place* taken = place_taken(target, apart_from, apart_count);
  if (taken == nullptr) {
    return true;
  }
  char reason[64];
  (void)std::snprintf(reason, sizeof reason, "the same file as line %d's bulletin", taken->line);
  return fail_because(error, "opening", target.name, reason);
}

bool save_bulletin(const bulletin_file& out, game_directory& directory, bool dry_run,
                   replacement_set* set, bulletin_place* went,
                   const bulletin_place* const* apart_from, std::size_t apart_count) {
  file_error error;
  if (went != nullptr) {
    // Cleared before any step can fail, so an early return does not leave an older place looking
    // valid.
    went->known = false;
  }
  if (out.error != 0) {
    fail(error, "writing", out.path, out.error);
    report_bulletin_failure(out.path, error);
    return false;
  }
  // First where the path leads and what is there, then the bytes: each step
  // may refuse the bulletin before anything is written.
  bulletin_target target;
  bulletin_existing existing;
  bool changes = false;
  const bool resolved = resolve_bulletin_target(directory, out.path, target, error);
  // Noted before the checks below, so the place is known to later bulletins even when this one is
  // refused.
  if (resolved && went != nullptr) {
    note_bulletin_place(target, *went);
  }
  // The && chain stops at the first refusal, whose reason is then the one reported. store_bulletin
  // must stay last: it takes the `existing` that check_bulletin_target was given, and it is the
  // step that may write.
  bool saved = resolved && check_not_a_game_file(directory, target, error) &&
               check_bulletin_target(target, existing, error) &&
               not_in_place_of(target, apart_from, apart_count, error) &&
               store_bulletin(directory, target, existing, out.bytes, out.length, dry_run, changes,
                              error, set, out.path);
  if (!saved) {
    report_bulletin_failure(out.path, error);
  } else if (dry_run) {
    output_name(out.path);
    output_text(changes ? ": would change\n" : ": unchanged\n");
  }
  // Reached after success and failure alike, even when the path was not resolved, so the target
  // must be fit to close in each case.
  close_bulletin_target(target);
  return saved;
}

void finish_bulletins(replacement_set& set) {
  end_replacement_set(set, report_bulletin_failure);
}

}  // namespace zp
