#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/registry/setting_storage.h"
#include "registry_test_env.h"

namespace nubrix::platform {
namespace {

using testing::ScopedRegistryHome;
constexpr char kAgentKey[] = "Software\\Nubrix\\Access point";

std::vector<uint8_t> RawBinary(std::string_view name) {
  auto [key, err] = OpenRegistryKey(RegistryRoot::kCurrentUser, kAgentKey);
  EXPECT_FALSE(err) << err.Text();
  return key.GetBinary(name).value;
}

TEST(SettingStorage, EncodedValueWorkedExample) {
  ScopedRegistryHome home;
  SettingStorage storage(kAgentKey);
  ASSERT_FALSE(storage.SetEncodedStringValue("abc", "hi"));
  // MD5("abc") = 900150983cd2..., L = 3: key bytes '9','0','0'.
  EXPECT_EQ(RawBinary("abc"), (std::vector<uint8_t>{0x51, 0x59, 0x30}));
  EXPECT_EQ(storage.GetEncodedStringValue("abc").value, "hi");
}

TEST(SettingStorage, EncodedValuesRoundTripAndDependOnTheName) {
  ScopedRegistryHome home;
  SettingStorage storage(kAgentKey);
  const std::string long_name(40, 'n');  // beyond 32 bytes: the whole MD5 text is the key
  struct Case {
    std::string name;
    std::string text;
    size_t stored_size;
  };
  const Case cases[] = {
      {"accessToken", "eyJhbGciOi.payload.sig", 23},
      {"empty", "", 1},                                  // just the scrambled terminator
      {"trailingZero", std::string("ab\0", 3), 4},       // only the added terminator goes
      {long_name, std::string(100, 'q'), 101},
      {"abcd", "zzzzzzzz", 9},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(storage.SetEncodedStringValue(c.name, c.text)) << c.name;
    std::vector<uint8_t> raw = RawBinary(c.name);
    EXPECT_EQ(raw.size(), c.stored_size) << c.name;
    auto [text, err] = storage.GetEncodedStringValue(c.name);
    EXPECT_FALSE(err) << c.name;
    EXPECT_EQ(text, c.text) << c.name;
  }

  // A 4-byte name repeats its first four key characters: "abcd" -> e2fc.
  std::vector<uint8_t> raw = RawBinary("abcd");
  const std::string key = "e2fc";
  for (size_t i = 0; i + 1 < raw.size(); ++i) EXPECT_EQ(raw[i] ^ 'z', key[i % 4]) << i;
  // A long name uses all 32 key characters before repeating.
  raw = RawBinary(long_name);
  EXPECT_EQ(raw[0], raw[32]);
  EXPECT_NE(std::vector<uint8_t>(raw.begin(), raw.begin() + 32),
            std::vector<uint8_t>(raw.begin() + 1, raw.begin() + 33));

  // The key stream depends on the name: the same bytes under another name
  // do not read back as the text.
  auto [key2, err] = OpenRegistryKey(RegistryRoot::kCurrentUser, kAgentKey);
  ASSERT_FALSE(err);
  ASSERT_FALSE(key2.SetBinary("accessTokeN", RawBinary("accessToken")));
  EXPECT_NE(storage.GetEncodedStringValue("accessTokeN").value, "eyJhbGciOi.payload.sig");

  // An empty stored binary reads as the empty text, and empty names are refused.
  ASSERT_FALSE(key2.SetBinary("zero", {}));
  auto zero = storage.GetEncodedStringValue("zero");
  EXPECT_FALSE(zero.err);
  EXPECT_EQ(zero.value, "");
  EXPECT_TRUE(storage.SetEncodedStringValue("", "x"));
  EXPECT_TRUE(storage.GetEncodedStringValue("").err);
}

TEST(SettingStorage, PlainValuesIntegersAndMissingKeys) {
  ScopedRegistryHome home;
  SettingStorage storage("Software\\Nubrix\\Fresh");
  // Reading from a key that does not exist: "not found", and the key is left created.
  auto missing = storage.GetStringValue("branch");
  EXPECT_TRUE(missing.err.Is<RegistryNotFound>());
  EXPECT_FALSE(OpenRegistryKey(RegistryRoot::kCurrentUser, "Software\\Nubrix\\Fresh").err);

  ASSERT_FALSE(storage.SetStringValue("branch", "beta"));
  EXPECT_EQ(storage.GetStringValue("branch").value, "beta");
  ASSERT_FALSE(storage.SetInt64Value("time", -5));
  EXPECT_EQ(storage.GetInt64Value("time").value, -5);
  EXPECT_TRUE(storage.GetInt64Value("branch").err.Is<RegistryUnexpectedType>());

  // A 32-bit value written by another program reads as the same number.
  {
    auto [key, err] = OpenRegistryKey(RegistryRoot::kCurrentUser, "Software\\Nubrix\\Fresh");
    ASSERT_FALSE(err);
    ASSERT_FALSE(key.SetDword("dword", 1234567));
  }
  EXPECT_EQ(storage.GetInt64Value("dword").value, 1234567);

  EXPECT_FALSE(storage.RemoveValue("branch"));
  EXPECT_TRUE(storage.RemoveValue("branch").Is<RegistryNotFound>());
  EXPECT_TRUE(storage.GetStringValue("branch").err.Is<RegistryNotFound>());
}

}  // namespace
}  // namespace nubrix::platform
