// Formats a broken-down local time with its offset east of UTC.
#pragma once

#include <cstdio>
#include <ctime>
#include <string>

namespace nubrix::distribution {

inline std::string FormatLocalTime(const std::tm& tm, long offset_seconds) {
  long off = offset_seconds / 60;
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, sign, off / 60, off % 60);
  return buf;
}

}  // namespace nubrix::distribution
