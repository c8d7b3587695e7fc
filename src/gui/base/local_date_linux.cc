#include <ctime>

#include "base/gofmt.h"
#include "gui/base/local_date.h"

namespace nubrix::gui {

std::string LocalDateText(uint64_t stamp) {
  if (stamp == 0) return "";
  if (stamp > 100'000'000'000ULL) stamp /= 1000;
  std::time_t t = static_cast<std::time_t>(stamp);
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return "";
  return Sprintf("%04d-%02d-%02d %02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min);
}

}  // namespace nubrix::gui
