/*
 * Gives today's local date, or month 0 on failure, which run_utility refuses.
 */
#include <ctime>

#include "driver/run.h"

namespace zp {

run_date read_system_date() {
  const std::time_t now = std::time(nullptr);
  std::tm local = {};
  if (now == static_cast<std::time_t>(-1) || localtime_r(&now, &local) == nullptr) {
    return run_date{0, 0, 0, 0};
  }
  // tm_mon counts from 0, tm_year from 1900.
  return run_date{local.tm_mday, local.tm_mon + 1, local.tm_year + 1900, local.tm_wday};
}

}  // namespace zp
