// The stop points are the test build's alone: the program holds none of
// their names.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/process.h"

namespace {

// Every step's name, as the program's sources give it to reach_step.
std::vector<std::string> step_names() {
  const std::string call = "reach_step(\"";
  std::vector<std::string> names;
  for (const char* folder : {"driver", "files", "scores", "bulletins", "console"}) {
    for (const auto& entry : std::filesystem::directory_iterator(zp_test::source_path(folder))) {
      if (entry.path().extension() != ".cc") {
        continue;
      }
      const std::string source = zp_test::read_file(entry.path().string());
      for (std::size_t at = source.find(call); at != std::string::npos;
           at = source.find(call, at + 1)) {
        const std::size_t start = at + call.size();
        names.push_back(source.substr(start, source.find('"', start) - start));
      }
    }
  }
  return names;
}

TEST(test_seams, only_the_test_build_holds_the_names_of_the_steps) {
  const std::vector<std::string> names = step_names();
  ASSERT_FALSE(names.empty()) << "no reach_step call found in the sources";
  const std::string program = zp_test::read_file(zp_test::program_path());
  const std::string test_build = zp_test::read_file(zp_test::dated_program_path());
  ASSERT_FALSE(program.empty());
  for (const std::string& name : names) {
    // As a string constant: the name and its terminating NUL.
    const std::string constant = name + '\0';
    EXPECT_EQ(program.find(constant), std::string::npos) << "the program holds \"" << name << '"';
    EXPECT_NE(test_build.find(constant), std::string::npos)
        << "the test build cannot stop at \"" << name << '"';
  }
}

}  // namespace
