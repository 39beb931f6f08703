/*
 * Checks JSON by handing the document to a Python child through a scratch file, and takes the exit
 * status as the verdict. The script turns away repeated keys, NaN and infinities, bad UTF-8 and
 * lone surrogates, then prints the picked values for the caller to compare.
 */
#include "tests/strict_json.h"

#include <unistd.h>

#include <sstream>

#include "tests/process.h"

namespace zp_test {
namespace {

// Decoded as UTF-8 by hand, since json.loads of bytes would also take UTF-16
// and surrogates written in UTF-8; written back to UTF-8 to find lone
// surrogates a \u escape made.
constexpr char reader_script[] = R"(import json, sys
def refuse_constant(name):
    raise ValueError('not JSON: ' + name)
def refuse_repeats(pairs):
    keys = [key for key, _ in pairs]
    if len(keys) != len(set(keys)):
        raise ValueError('a repeated key in ' + repr(keys))
    return dict(pairs)
try:
    text = open(sys.argv[1], 'rb').read().decode('utf-8')
    d = json.loads(text, parse_constant=refuse_constant, object_pairs_hook=refuse_repeats)
    json.dumps(d, ensure_ascii=False).encode('utf-8')
except (ValueError, UnicodeError) as fault:
    print(fault, file=sys.stderr)
    sys.exit(1)
for item in eval(sys.argv[2]):
    print(json.dumps(item, ensure_ascii=True, separators=(',', ':')))
)";

}  // namespace

// `pick` is a Python expression over the parsed document `d` that must give an iterable: for
// {"a":[1, 2]}, "[d['a']]" yields the single line [1,2].
strict_reading read_json_strictly(const std::string& document, const std::string& pick) {
  strict_reading reading;
  if (access(strict_json_reader, X_OK) != 0) {
    reading.fault = std::string("no ") + strict_json_reader + " to read JSON strictly (python3)";
    return reading;
  }
  const scratch_directory scratch;
  const std::string file = scratch.file("document.json");
  write_file(file, document);
  run_request request;
  request.program = strict_json_reader;
  request.arguments = {"-c", reader_script, file, pick};
  const run_result result = run_program(request);
  // An exception raised by `pick` also ends the script with a nonzero status, so it counts as not
  // parsed, with the traceback as the fault.
  reading.parsed = result.status == 0;
  if (!reading.parsed) {
    reading.fault = result.err;
    return reading;
  }
  std::istringstream lines(result.out);
  // Splitting at newlines is exact, since json.dumps escapes those inside strings: one line is one
  // item.
  for (std::string line; std::getline(lines, line);) {
    reading.lines.push_back(line);
  }
  return reading;
}

// A missing interpreter is a failure here too, not a pass.
testing::AssertionResult is_strict_json(const std::string& document) {
  const strict_reading reading = read_json_strictly(document);
  if (reading.parsed) {
    return testing::AssertionSuccess();
  }
  return testing::AssertionFailure()
         << "a strict JSON reader refuses it: " << reading.fault << "the document: " << document;
}

}  // namespace zp_test
