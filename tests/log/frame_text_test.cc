// Frames in log lines: cut with their length, secret members redacted
// however their names are written, no line break getting through.
#include "log/frame_text.h"

#include <gtest/gtest.h>

#include <string>

namespace nubrix::log {
namespace {

TEST(FrameLogText, RedactsCutsAndEscapes) {
  struct Case {
    const char* name;
    std::string frame;
    std::string want;
  };
  const std::string big = R"({"a":")" + std::string(600, 'x') + R"("})";
  const Case cases[] = {
      {"a short frame as it is", R"({"action":"pause","id":7})", R"({"action":"pause","id":7})"},
      {"a session id",
       R"({"Data":{"action":"play","data":{"value":{"sid":"0123456789abcdef","pid":3}}}})",
       "{\"Data\":{\"action\":\"play\",\"data\":{\"value\":{\"sid\":\"0123\xE2\x80\xA6\",\"pid\":3}}}}"},
      {"names in any case, escaped, with blanks", R"({"SID" : "abcdefgh", "\u0073id":"ijklmnop"})",
       "{\"SID\" : \"abcd\xE2\x80\xA6\", \"\\u0073id\":\"ijkl\xE2\x80\xA6\"}"},
      {"tokens", R"({"access_token":"secretsecret","refresh_token":"anothersecret"})",
       "{\"access_token\":\"secr\xE2\x80\xA6\",\"refresh_token\":\"anot\xE2\x80\xA6\"}"},
      {"a value named sid is no key", R"(["sid","0123456789"])", R"(["sid","0123456789"])"},
      {"a secret member with a number keeps it", R"({"sid":12345678})", R"({"sid":12345678})"},
      {"escaped quotes do not end a value", R"({"sid":"ab\"cdefgh","x":1})",
       "{\"sid\":\"ab\\\"\xE2\x80\xA6\",\"x\":1}"},
      {"line breaks cannot forge lines", "{\"a\":\"x\n2027/01/01 [000000][ERROR] forged\"}",
       "{\"a\":\"x\\x0a2027/01/01 [000000][ERROR] forged\"}"},
      {"a long frame is cut with its length", big, big.substr(0, 512) + "\xE2\x80\xA6 (608 bytes)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FrameLogText(c.frame), c.want) << c.name;
  }
}

TEST(FrameLogText, CutsAtACharacterAndRedactsACutSecret) {
  // "é" is two bytes: a cut between them would leave half a character.
  EXPECT_EQ(FrameLogText("ab\xC3\xA9", 3), "ab\xE2\x80\xA6 (4 bytes)");
  // The head ends inside the session id: what is shown is still redacted.
  EXPECT_EQ(FrameLogText(R"({"sid":"0123456789abcdef"})", 12), "{\"sid\":\"0123\xE2\x80\xA6\xE2\x80\xA6 (26 bytes)");
  const std::string huge(60 << 20, '[');
  EXPECT_EQ(FrameLogText(huge).size(), 512 + std::string("\xE2\x80\xA6 (62914560 bytes)").size());
}

}  // namespace
}  // namespace nubrix::log
