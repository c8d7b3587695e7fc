/*
 * Converts through localtime_r, whose tm_gmtoff already holds the zone's offset in seconds for
 * that very moment, daylight saving included.
 */
#include <ctime>

#include "distribution/local_time.h"
#include "distribution/local_time_common.h"

namespace nubrix::distribution {

std::string LocalTimeText(int64_t unix_seconds) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  localtime_r(&t, &tm);
  return FormatLocalTime(tm, tm.tm_gmtoff);
}

}  // namespace nubrix::distribution
