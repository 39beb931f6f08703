// Code page 437 to Unicode, for showing the program's single-byte texts.
#pragma once

#include <cstddef>

namespace zp {

/// Writes the UTF-8 form of CP437 byte `byte` (0x80 to 0xFF) into `out`
/// (room for 4 bytes) and returns its length. Bytes below 0x80 are ASCII.
std::size_t cp437_to_utf8(unsigned char byte, char* out);

}  // namespace zp
