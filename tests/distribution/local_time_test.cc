/*
 * Checks the text of a Unix time in three zones set through TZ, then restores the old setting.
 */
#include "distribution/local_time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace nubrix::distribution {
namespace {

TEST(LocalTimeTextTest, WritesTheLocalZoneOffset) {
  struct Case {
    const char* tz;
    int64_t t;
    const char* want;
  };
  // POSIX counts TZ offsets westward, so XST-2 is ahead of UTC: 1709640429 + 7200 = 1709647629,
  // the first row's clock time.
  const Case cases[] = {
      {"UTC0", 1709647629, "2024-03-05T14:07:09+00:00"},
      {"XST-2", 1709640429, "2024-03-05T14:07:09+02:00"},
      {"YST+5:30", 1709667429, "2024-03-05T14:07:09-05:30"},
  };
  const char* old = std::getenv("TZ");
  // Copied, since setenv may invalidate what getenv returned.
  std::string saved = old ? old : "";
  for (const Case& c : cases) {
    setenv("TZ", c.tz, 1);
    tzset();
    EXPECT_EQ(LocalTimeText(c.t), c.want) << c.tz;
  }
  if (old) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

}  // namespace
}  // namespace nubrix::distribution
