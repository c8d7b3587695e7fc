#include <ctime>

#include "distribution/local_time.h"
#include "distribution/local_time_common.h"

namespace nubrix::distribution {

std::string LocalTimeText(int64_t unix_seconds) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm local{};
  std::tm utc{};
  localtime_s(&local, &t);
  gmtime_s(&utc, &t);
  // The offset is the difference of the two calendar readings.
  utc.tm_isdst = local.tm_isdst;
  long offset = static_cast<long>(std::difftime(std::mktime(&local), std::mktime(&utc)));
  return FormatLocalTime(local, offset);
}

}  // namespace nubrix::distribution
