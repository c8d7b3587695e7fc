/*
 * Writes a timestamped critical line to the registered log descriptors, formatting it in a fixed
 * buffer with its own calendar arithmetic. RegisterFatalSink runs beforehand and keeps each
 * descriptor, its id and the local offset from UTC; WriteFatalLine applies that offset and builds
 * the line with FixedText. With no sink registered it writes nothing.
 */
#include "log/fatal_line.h"

#include <atomic>
#include <cstdint>
#include <ctime>

#include "log/log_output.h"

namespace nubrix::log {

namespace {

struct Sink {
  std::atomic<int> fd{-1};
  // Seven characters at most: the last byte stays zero because the id is read as a C string.
  char id[8] = {};
};

constexpr int kMaxSinks = 4;
Sink g_sinks[kMaxSinks];
std::atomic<int> g_count{0};
std::atomic<int64_t> g_utc_offset{0};

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day last. 1970-01-01 becomes year 1969, day
  // 306, and the result is 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2);
}

}  // namespace

FixedText& FixedText::Add(std::string_view s) {
  for (char c : s) {
    // Text beyond the capacity is dropped silently.
    if (len_ == cap_) break;
    buf_[len_++] = c;
  }
  return *this;
}

FixedText& FixedText::Hex(unsigned long long v) {
  char digits[16];
  int n = 0;
  do {
    digits[n++] = "0123456789abcdef"[v & 0xf];
    v >>= 4;
  } while (v != 0);
  Add("0x");
  while (n > 0) Add(std::string_view(&digits[--n], 1));
  return *this;
}

// `width` is a minimum: 7 at width 2 gives "07", 123 stays "123".
FixedText& FixedText::Dec(unsigned long long v, int width) {
  char digits[20];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  for (int i = n; i < width; ++i) Add("0");
  while (n > 0) Add(std::string_view(&digits[--n], 1));
  return *this;
}

void RegisterFatalSink(int fd, std::string_view id) {
  const std::time_t now = std::time(nullptr);
  const std::tm lt = LocalTime(now);
  const int64_t local = DaysFromCivil(lt.tm_year + 1900, static_cast<unsigned>(lt.tm_mon + 1),
                                      static_cast<unsigned>(lt.tm_mday)) * 86400 +
                        lt.tm_hour * 3600 + lt.tm_min * 60 + lt.tm_sec;
  // Local clock fields counted as if UTC, less the real time: two hours east gives 7200. Refreshed
  // even when the sinks are full.
  g_utc_offset.store(local - static_cast<int64_t>(now));
  const int at = g_count.load();
  if (at >= kMaxSinks) return;
  Sink& s = g_sinks[at];
  for (size_t i = 0; i < id.size() && i + 1 < sizeof s.id; ++i) s.id[i] = id[i];
  s.fd.store(fd);
  // Raised last, so that a reader of the count finds the slot already filled.
  g_count.store(at + 1);
}

void WriteFatalLine(std::string_view text) {
  const int64_t t = static_cast<int64_t>(std::time(nullptr)) + g_utc_offset.load();
  // Rounds down before 1970 too: t = -1 gives day -1 and second 86399.
  const int64_t days = (t >= 0 ? t : t - 86399) / 86400;
  const int64_t secs = t - days * 86400;
  int64_t year;
  unsigned month, day;
  CivilFromDays(days, &year, &month, &day);
  static char buf[16384];  // one fault is reported at a time (the handler sees to that)
  const int count = g_count.load();
  for (int i = 0; i < count; ++i) {
    // One byte is held back for the newline added below to a full buffer.
    FixedText line(buf, sizeof buf - 1);
    line.Dec(static_cast<unsigned long long>(year), 4).Add("/").Dec(month, 2).Add("/").Dec(day, 2).Add(" ");
    line.Dec(static_cast<unsigned long long>(secs / 3600), 2).Add(":").Dec(secs / 60 % 60, 2).Add(":");
    line.Dec(secs % 60, 2).Add(" [").Add(g_sinks[i].id).Add("][CRITICAL] ").Add(text);
    std::string_view v = line.View();
    if (v.empty() || v.back() != '\n') {
      buf[v.size()] = '\n';
      v = std::string_view(buf, v.size() + 1);
    }
    WriteAllTo(g_sinks[i].fd.load(), v);
  }
}

}  // namespace nubrix::log
