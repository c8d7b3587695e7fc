/*
 * Checks how a Range header and a file size turn into a decision: the whole file, one span with
 * both ends included, or a range that cannot be met. A table of headers runs against 100 bytes,
 * and a second test covers a file of no bytes.
 */
#include "devservice/range.h"

#include <gtest/gtest.h>

namespace nubrix::devservice {
namespace {

TEST(DevserviceRangeTest, SingleRangesOfAHundredByteFile) {
  struct Case {
    const char* header;
    RangeDecision::Kind kind;
    uint64_t first, last;
  };
  // Worked rows for size 100: "bytes=-10" asks for the last ten bytes, so 100 - 10 = 90 up to 99,
  // while "bytes=100-" starts one past the last byte.
  const Case cases[] = {
      {"", RangeDecision::kWhole, 0, 0},
      {"bytes=0-9", RangeDecision::kPartial, 0, 9},
      {"Bytes=3-4", RangeDecision::kPartial, 3, 4},
      {"bytes=99-99", RangeDecision::kPartial, 99, 99},
      {"bytes=90-", RangeDecision::kPartial, 90, 99},
      {"bytes=95-200", RangeDecision::kPartial, 95, 99},  // end clamped to the file
      {"bytes=-10", RangeDecision::kPartial, 90, 99},
      {"bytes=-500", RangeDecision::kPartial, 0, 99},     // suffix longer than the file
      {"bytes=100-", RangeDecision::kUnsatisfiable, 0, 0},
      {"bytes=100-200", RangeDecision::kUnsatisfiable, 0, 0},
      {"bytes=-0", RangeDecision::kUnsatisfiable, 0, 0},
      {"bytes=5-2", RangeDecision::kWhole, 0, 0},         // invalid: ignored
      {"bytes=0-1,5-6", RangeDecision::kWhole, 0, 0},     // several ranges: whole file
      {"items=0-1", RangeDecision::kWhole, 0, 0},
      {"bytes=x-3", RangeDecision::kWhole, 0, 0},
      {"bytes=-", RangeDecision::kWhole, 0, 0},
      {"bytes=18446744073709551616-", RangeDecision::kWhole, 0, 0},  // overflows: ignored
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    RangeDecision d = DecideRange(c.header, 100);
    EXPECT_EQ(d.kind, c.kind);
    // The zeros in the rows of the other kinds are fillers, so the bounds are compared for partial
    // answers only.
    if (c.kind == RangeDecision::kPartial) {
      EXPECT_EQ(d.first, c.first);
      EXPECT_EQ(d.last, c.last);
    }
  }
}

TEST(DevserviceRangeTest, EmptyFileHasNoSatisfiableRange) {
  EXPECT_EQ(DecideRange("", 0).kind, RangeDecision::kWhole);
  // At size 0 even offset 0 lies past the end.
  EXPECT_EQ(DecideRange("bytes=0-", 0).kind, RangeDecision::kUnsatisfiable);
  EXPECT_EQ(DecideRange("bytes=-5", 0).kind, RangeDecision::kUnsatisfiable);
}

}  // namespace
}  // namespace nubrix::devservice
