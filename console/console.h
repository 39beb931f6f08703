// The colour text console and standard output, the program's two channels.
#pragma once

#include <cstddef>

namespace zp {

/// PC text palette indices used by the program.
enum pc_colour : int {
  pc_green = 2,
  pc_cyan = 3,
  pc_light_green = 10,
  pc_light_cyan = 11,
  pc_yellow = 14,
  pc_white = 15,
};

/// Decides, once, how the console (standard error) is shown: colour only on a
/// terminal with NO_COLOR unset or empty and TERM not "dumb"; CP437 bytes as
/// UTF-8 unless the locale's character set is CP437.
void console_open();

/// Sets the console's current foreground colour (PC palette 0 to 15).
void console_colour(int colour);

/// Writes CP437 text at the cursor, with no line-end translation.
void console_write(const char* text, std::size_t length);
void console_text(const char* text);

/// Writes a name from a file or the configuration to the console, each byte a
/// terminal would act on (below 0x20, and 0x7F) shown as '?'.
void console_name(const char* name);

/// Ends a console line: a terminal shows it now; a file or a pipe gets it
/// with the next write to standard output, which console text always
/// precedes, or at the end of the run, so that a log takes few writes.
void console_line_done();

/// Resets the terminal's colour if the console changed it, and flushes.
void console_close();

/// Writes bytes to standard output unchanged and flushes them, so that the two
/// channels interleave on a shared terminal as they were written.
void output_text(const char* text);

/// Writes a name to standard output as console_name shows it.
void output_name(const char* name);

/// Replaces, in place, each byte of `text` that console_name shows as '?'.
void mark_control_bytes(char* text);

/// Makes a write to a closed pipe fail with EPIPE instead of ending the run.
void ignore_broken_pipes();

/// 0 when everything written to standard output has been delivered, else the
/// errno of the first write that failed.
int output_close();

}  // namespace zp
