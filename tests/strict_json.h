// Reading the program's JSON as the strictest consumer would.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zp_test {

/// Where the tests find the strict reader: Python's json module refuses raw
/// control characters in strings, which jq takes.
inline constexpr char strict_json_reader[] = "/usr/bin/python3";

/// What a strict reader made of a document.
struct strict_reading {
  bool parsed = false;
  std::string fault;               // the reader's complaint, when not parsed
  std::vector<std::string> lines;  // each value picked, as ASCII JSON
};

/// Reads `document` as UTF-8 JSON and nothing looser: invalid UTF-8, a raw
/// control character, NaN, a repeated key or a lone surrogate is a fault.
/// `pick` is a Python expression of the document `d` giving a list; each of
/// its items becomes a line, written with \u escapes beyond ASCII.
strict_reading read_json_strictly(const std::string& document, const std::string& pick = "[]");

/// Success when a strict reader takes `document` whole.
testing::AssertionResult is_strict_json(const std::string& document);

}  // namespace zp_test
