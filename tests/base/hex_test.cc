#include "base/hex.h"

#include <gtest/gtest.h>

#include <array>

namespace nubrix {
namespace {

TEST(Hex, DecodesEitherCaseAndNamesTheFault) {
  struct Case {
    std::string_view text;
    std::vector<uint8_t> bytes;
    std::string_view error;
  };
  const Case cases[] = {
      {"", {}, ""},
      {"00fFa1", {0x00, 0xff, 0xa1}, ""},
      {"0123456789abcdefABCDEF", {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0xab, 0xcd, 0xef}, ""},
      {"abc", {}, "encoding/hex: odd length hex string"},
      {"zz", {}, "encoding/hex: invalid byte"},
      {"0g", {}, "encoding/hex: invalid byte"},
      // Bytes next to the digit ranges, and a sign or blank that a number
      // parser would let through.
      {"/0", {}, "encoding/hex: invalid byte"},
      {":0", {}, "encoding/hex: invalid byte"},
      {"@0", {}, "encoding/hex: invalid byte"},
      {"`0", {}, "encoding/hex: invalid byte"},
      {"+1", {}, "encoding/hex: invalid byte"},
      {" 1", {}, "encoding/hex: invalid byte"},
      {"1\xc3", {}, "encoding/hex: invalid byte"},
  };
  for (const Case& tc : cases) {
    auto [bytes, err] = DecodeHex(tc.text);
    EXPECT_EQ(err.Text(), tc.error) << tc.text;
    if (tc.error.empty()) {
      EXPECT_EQ(bytes, tc.bytes) << tc.text;
    }
  }
}

TEST(Hex, EncodesLowerCaseAndRoundTrips) {
  std::vector<uint8_t> all(256);
  for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<uint8_t>(i);
  const std::string text = EncodeHex(all);
  EXPECT_EQ(text.substr(0, 8), "00010203");
  EXPECT_EQ(text.substr(text.size() - 4), "feff");
  EXPECT_EQ(DecodeHex(text).value, all);
  EXPECT_EQ(EncodeHex({}), "");
}

TEST(Hex, DecodesIntoAFixedSizeOnlyFromExactlyTwiceTheDigits) {
  std::array<uint8_t, 2> out{};
  EXPECT_TRUE(DecodeHexInto("aB09", out));
  EXPECT_EQ(out, (std::array<uint8_t, 2>{0xab, 0x09}));
  for (std::string_view bad : {"", "ab", "ab0", "ab0900", "ab0x"}) {
    EXPECT_FALSE(DecodeHexInto(bad, out)) << bad;
  }
}

}  // namespace
}  // namespace nubrix
