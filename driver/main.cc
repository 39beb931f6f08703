/*
 * Runs the utility with the system clock as its date source.
 */
#include "driver/run.h"

int main(int argc, char** argv) {
  return zp::run_utility(argc, argv, zp::read_system_date);
}
