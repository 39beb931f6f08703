// Arbitrary bytes as the game's configuration file. The values read must be
// what a plain model of DOS text lines gives: carriage returns gone, Ctrl-Z
// ends the file, five lines skipped, then reads of at most 14, 127 and 127
// characters that each stop after a line feed and drop it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bulletins/bulletin_settings.h"
#include "driver/configuration.h"
#include "fuzz/harness.h"

namespace {

using zp_fuzz::check;

struct expected_values {
  std::string kind;
  std::string bulletin_path;
  std::string plain_path;
};

std::string dos_text(const std::uint8_t* data, std::size_t size) {
  std::string text;
  for (std::size_t i = 0; i < size && data[i] != 0x1A; ++i) {
    if (data[i] != '\r') {
      text.push_back(static_cast<char>(data[i]));
    }
  }
  return text;
}

std::string take_bounded(const std::string& text, std::size_t& at, std::size_t bound) {
  std::string value;
  while (value.size() < bound && at < text.size()) {
    value.push_back(text[at++]);
    if (value.back() == '\n') {
      value.pop_back();
      break;
    }
  }
  // The program keeps C strings: an embedded NUL ends the value.
  return value.substr(0, value.find('\0'));
}

expected_values model(const std::uint8_t* data, std::size_t size) {
  const std::string text = dos_text(data, size);
  std::size_t at = 0;
  for (int line = 0; line < 5 && at < text.size(); ++line) {
    const std::size_t end = text.find('\n', at);
    at = end == std::string::npos ? text.size() : end + 1;
  }
  expected_values values;
  values.kind = take_bounded(text, at, zp::kind_bound);
  values.bulletin_path = take_bounded(text, at, zp::path_bound);
  values.plain_path = take_bounded(text, at, zp::path_bound);
  return values;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A stream over the input itself: read-only, and no disk in the loop.
  std::FILE* file = fmemopen(const_cast<std::uint8_t*>(data), size, "r");
  if (file == nullptr) {
    std::perror("fmemopen");
    std::abort();
  }
  zp::bulletin_settings settings;
  std::memset(&settings, 0x55, sizeof settings);
  const bool read = zp::read_bulletin_settings(file, settings);
  std::fclose(file);
  check(read, "a readable file was reported as a read error");

  check(std::memchr(settings.kind, '\0', sizeof settings.kind) != nullptr, "kind not terminated");
  check(std::memchr(settings.bulletin_path, '\0', sizeof settings.bulletin_path) != nullptr,
        "bulletin path not terminated");
  check(std::memchr(settings.plain_path, '\0', sizeof settings.plain_path) != nullptr,
        "plain path not terminated");

  const expected_values expected = model(data, size);
  check(expected.kind == settings.kind, "kind differs from the model");
  check(expected.bulletin_path == settings.bulletin_path, "bulletin path differs from the model");
  check(expected.plain_path == settings.plain_path, "plain path differs from the model");
  return 0;
}
