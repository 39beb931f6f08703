// zp_bull, with the run's date taken from ZP_BULL_TEST_DATE (YYYY-MM-DD), and
// what the tests may change about a run from ZP_BULL_TEST_WAIT_SECONDS (how
// long to wait for the game), ZP_BULL_TEST_NO_LEASES (set: leases are
// unavailable) and ZP_BULL_TEST_STOP_AT (steps' names,
// a comma between: stop at each in turn).
#include <cstdio>
#include <cstdlib>

#include "driver/run.h"
#include "files/test_seams.h"
#include "scores/records.h"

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

void take_seams_from_environment() {
  if (const char* wait = std::getenv("ZP_BULL_TEST_WAIT_SECONDS")) {
    zp::seams.wait_seconds = std::atoi(wait);
  }
  zp::seams.leases_unavailable = std::getenv("ZP_BULL_TEST_NO_LEASES") != nullptr;
  zp::seams.stop_at = std::getenv("ZP_BULL_TEST_STOP_AT");
}

}  // namespace

int main(int argc, char** argv) {
  take_seams_from_environment();
  return zp::run_utility(argc, argv, fixed_date);
}
