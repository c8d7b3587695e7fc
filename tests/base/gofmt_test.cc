#include "base/gofmt.h"

#include <gtest/gtest.h>

#include <chrono>

namespace nubrix {
namespace {

struct Rec {
  std::string GoString() const { return "rec!"; }
};

TEST(GoFmt, VerbsMatchGo) {
  using namespace std::chrono_literals;
  struct Case {
    std::string got, want;
  };
  const Case cases[] = {
      {Sprintf("%v|%d|%s", 42, -7, "x"), "42|-7|x"},
      {Sprintf("%06d", 1234), "001234"},
      {Sprintf("%06d", -12), "-00012"},
      {Sprintf("%x %X %#x", 255, 255, 255), "ff FF 0xff"},
      {Sprintf("%x", std::string("hi")), "6869"},
      {Sprintf("%x", std::vector<uint8_t>{0xde, 0xad}), "dead"},
      {Sprintf("%v", std::vector<uint8_t>{1, 2, 3}), "[1 2 3]"},
      {Sprintf("%s", std::vector<uint8_t>{'o', 'k'}), "ok"},
      {Sprintf("%v", std::vector<std::string>{"a", "b"}), "[a b]"},
      {Sprintf("%v %t", true, false), "true false"},
      {Sprintf("%0.1f", 12.345), "12.3"},
      {Sprintf("%.2f", 2.0), "2.00"},
      {Sprintf("%5.1f|", 3.14159), "  3.1|"},
      {Sprintf("%v", 0.5), "0.5"},
      {Sprintf("%v", 100.0), "100"},
      {Sprintf("%v", 1e6), "1e+06"},
      {Sprintf("%v", 1234567.0), "1.234567e+06"},
      {Sprintf("%v", 0.0001), "0.0001"},
      {Sprintf("%v", 0.00001), "1e-05"},
      {Sprintf("%5s|%-5s|", "ab", "cd"), "   ab|cd   |"},
      {Sprintf("%.2s", "abcdef"), "ab"},
      {Sprintf("100%%"), "100%"},
      {Sprintf("%[2]s %[1]s", "world", "hello"), "hello world"},
      {Sprintf("%[1]d-%[1]d", 5), "5-5"},
      {Sprintf("%d"), "%!d(MISSING)"},
      {Sprintf("%d", "str"), "%!d(string=str)"},
      {Sprintf("%s", 5), "%!s(int=5)"},
      {Sprintf("a", 1), "a%!(EXTRA int=1)"},
      {Sprintf("%[3]d", 1), "%!d(BADINDEX)"},
      {Sprintf("%v", Error("boom")), "boom"},
      {Sprintf("%v", Error()), "<nil>"},
      {Sprintf("%v", nullptr), "<nil>"},
      {Sprintf("%v", FmtRecord{{1, "two", true}}), "{1 two true}"},
      {Sprintf("%v", Rec{}), "rec!"},
      {Sprintf("%q", "a\"b"), "\"a\\\"b\""},
      {Sprintf("%c", 65), "A"},
      {Sprintf("%v", 1500ms), "1.5s"},
      {Sprintf("%v", 90s), "1m30s"},
      {Sprintf("%v", 3h + 2s), "3h0m2s"},
      {Sprintf("%v", 250ms), "250ms"},
      {Sprintf("%v", std::chrono::nanoseconds(0)), "0s"},
      {Sprintf("%d", uint64_t{18446744073709551615ULL}), "18446744073709551615"},
      {Sprintf("%v", static_cast<uint8_t>(200)), "200"},
      {Sprintf("%+d", 5), "+5"},
      {Sprintf("trailing %"), "trailing %!(NOVERB)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

}  // namespace
}  // namespace nubrix
