// zp_bull, with the run's date taken from ZP_BULL_TEST_DATE (YYYY-MM-DD).
#include <cstdio>
#include <cstdlib>

#include "driver/run.h"

namespace {

zp::run_date fixed_date() {
  zp::run_date date{0, 0, 0, 0};
  const char* text = std::getenv("ZP_BULL_TEST_DATE");
  if (text == nullptr || std::sscanf(text, "%d-%d-%d", &date.year, &date.month, &date.day) != 3) {
    std::fputs("zp_bull_dated: set ZP_BULL_TEST_DATE=YYYY-MM-DD\n", stderr);
    std::exit(2);
  }
  return date;
}

}  // namespace

int main(int argc, char** argv) {
  return zp::run_utility(argc, argv, fixed_date);
}
