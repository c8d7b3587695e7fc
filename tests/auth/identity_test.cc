#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "auth/decoder.h"
#include "auth/identity_token.h"
#include "platform/registry/registry.h"
#include "registry_test_env.h"

namespace nubrix::auth {
namespace {

using namespace std::chrono_literals;
using platform::SettingStorage;
using platform::testing::ScopedRegistryHome;

constexpr char kKey[] = "Software\\Nubrix\\Access point";
constexpr char kUuidText[] = "0b5f7c1e-2a3d-4e5f-8a9b-0c1d2e3f4a5b";

void WriteAll(const SettingStorage& s, const std::string& uuid, int64_t expire) {
  ASSERT_FALSE(s.SetEncodedStringValue("v3-u", uuid));
  ASSERT_FALSE(s.SetEncodedStringValue("v3-at", "access-1"));
  ASSERT_FALSE(s.SetEncodedStringValue("v3-rt", "refresh-1"));
  ASSERT_FALSE(s.SetInt64Value("v3-rte", expire));
}

TEST(IdentityToken, StoreThenLoadRoundTripsScrambled) {
  ScopedRegistryHome home;
  FakeClock clock;
  SettingStorage storage(kKey);
  IdentityToken token(storage, clock);
  token.SetUuid(ParseUuid(kUuidText).value);
  token.SetAccessToken("secret-access");
  token.SetRefreshToken("secret-refresh");
  token.SetExpire(1700000123456);
  ASSERT_FALSE(token.Store());

  // The tokens never stand in the store as readable text.
  auto [key, err] = platform::OpenRegistryKey(platform::RegistryRoot::kCurrentUser, kKey);
  ASSERT_FALSE(err);
  for (const char* name : {"v3-at", "v3-rt", "v3-u"}) {
    std::vector<uint8_t> raw = key.GetBinary(name).value;
    std::string text(raw.begin(), raw.end());
    EXPECT_EQ(text.find("secret"), std::string::npos) << name;
    EXPECT_EQ(text.find("0b5f7c1e"), std::string::npos) << name;
  }

  IdentityToken loaded(storage, clock);
  loaded.Load();
  EXPECT_EQ(UuidToString(loaded.GetUuid()), kUuidText);
  EXPECT_EQ(loaded.GetAccessToken(), "secret-access");
  EXPECT_EQ(loaded.GetRefreshToken(), "secret-refresh");
  EXPECT_EQ(loaded.GetExpire(), 1700000123456);
  EXPECT_FALSE(loaded.IsEmpty());
}

// A partial or damaged set never replaces what the token holds.
TEST(IdentityToken, LoadLeavesTheTokenUnlessEverythingReads) {
  struct Case {
    const char* name;
    std::string uuid;
    bool drop_expire;
  } cases[] = {
      {"expiry missing", kUuidText, true},
      {"uuid not a uuid", "not-a-uuid", false},
      {"uuid cut short", std::string(kUuidText).substr(0, 35), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedRegistryHome home;
    FakeClock clock;
    SettingStorage storage(kKey);
    WriteAll(storage, c.uuid, 42);
    if (c.drop_expire) {
      ASSERT_FALSE(storage.RemoveValue("v3-rte"));
    }
    IdentityToken token(storage, clock);
    token.SetAccessToken("kept");
    token.SetExpire(7);
    token.Load();
    EXPECT_EQ(token.GetAccessToken(), "kept");
    EXPECT_EQ(token.GetRefreshToken(), "");
    EXPECT_EQ(token.GetExpire(), 7);
    EXPECT_TRUE(IsZeroUuid(token.GetUuid()));
  }
}

TEST(IdentityToken, ExpiryRules) {
  FakeClock clock;
  IdentityToken token(SettingStorage(kKey), clock);
  const int64_t now_ms = clock.UnixMillis();
  // A day early counts as expired.
  token.SetExpire(now_ms + std::chrono::duration_cast<std::chrono::milliseconds>(23h).count());
  EXPECT_TRUE(token.IsExpired(-86400));
  EXPECT_FALSE(token.IsExpired(0));
  token.SetExpire(now_ms + std::chrono::duration_cast<std::chrono::milliseconds>(25h).count());
  EXPECT_FALSE(token.IsExpired(-86400));

  // A valid token is moved to one second ago; an old one is left alone.
  EXPECT_TRUE(token.MarkExpired());
  EXPECT_EQ(token.GetExpire(), now_ms - 1000);
  EXPECT_TRUE(token.IsExpired(0));
  const int64_t week_ago = now_ms - 7 * 86400 * 1000LL;
  token.SetExpire(week_ago);
  EXPECT_FALSE(token.MarkExpired());
  EXPECT_EQ(token.GetExpire(), week_ago);

  token.SetUuid(ParseUuid(kUuidText).value);
  token.SetAccessToken("a");
  EXPECT_TRUE(token.IsEmpty());  // no refresh token
  token.SetRefreshToken("r");
  EXPECT_FALSE(token.IsEmpty());
  token.Clear();
  EXPECT_TRUE(token.IsEmpty());
  EXPECT_EQ(token.GetExpire(), 0);
}

TEST(Uuid, TextForms) {
  const std::string want = kUuidText;
  for (std::string text : {want, std::string("{") + want + "}", "urn:uuid:" + want,
                           std::string("0B5F7C1E2A3D4E5F8A9B0C1D2E3F4A5B")}) {
    auto [u, err] = ParseUuid(text);
    ASSERT_FALSE(err) << text;
    EXPECT_EQ(UuidToString(u), want) << text;
  }
  for (std::string bad : {"", "0b5f7c1e-2a3d-4e5f-8a9b-0c1d2e3f4a5", "0b5f7c1e+2a3d-4e5f-8a9b-0c1d2e3f4a5b",
                          "0b5f7c1e-2a3d-4e5f-8a9b-0c1d2e3f4a5g", "0b5f7c1e2a3d-4e5f-8a9b-0c1d2e3f4a5b-"}) {
    EXPECT_TRUE(ParseUuid(bad).err) << bad;
  }
}

std::vector<uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Decoder, RoundTripsAndPadsWholeBlocks) {
  DecoderPtr d = NewDecoder("access-token");
  for (size_t n : {0u, 1u, 15u, 16u, 17u, 100u}) {
    std::string plain(n, 'x');
    auto [cipher, err] = d->Encode(Bytes(plain));
    ASSERT_FALSE(err);
    EXPECT_EQ(cipher.size(), (n / 16 + 1) * 16) << n;
    auto [back, derr] = d->Decode(cipher);
    ASSERT_FALSE(derr);
    EXPECT_EQ(std::string(back.begin(), back.end()), plain);
  }
  auto [hex, herr] = d->EncodeToHex(Bytes("1234567890"));
  ASSERT_FALSE(herr);
  EXPECT_EQ(hex.size(), 32u);
  for (std::string text : {hex, [&] {
         std::string up = hex;
         for (char& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         return up;
       }()}) {
    auto [plain, err] = d->DecodeHex(text);
    ASSERT_FALSE(err);
    EXPECT_EQ(std::string(plain.begin(), plain.end()), "1234567890");
  }
  // Another token's key cannot read it back as the same text.
  auto [other, oerr] = NewDecoder("another-token")->DecodeHex(hex);
  EXPECT_TRUE(oerr || std::string(other.begin(), other.end()) != "1234567890");
}

// Known answer, made with `openssl enc -aes-256-cbc` with key SHA-256("k")
// and IV MD5("k"): the service encrypts the same way.
TEST(Decoder, MatchesTheServiceCipher) {
  DecoderPtr d = NewDecoder("k");
  auto [plain, err] = d->DecodeHex("6e50ac32a8c3d58e37f11f19b6fe4325");
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(std::string(plain.begin(), plain.end()), "1234567890");
  EXPECT_EQ(d->EncodeToHex(Bytes("1234567890")).value, "6e50ac32a8c3d58e37f11f19b6fe4325");
}

TEST(Decoder, BadCipherTextFailsCleanly) {
  DecoderPtr d = NewDecoder("access-token");
  // One block whose last plain byte is 0xff, larger than the data.
  std::vector<uint8_t> raw_cipher;
  {
    // CBC: the first cipher block depends on the first plain block only,
    // so cutting off Encode's padding block leaves exactly that block.
    std::vector<uint8_t> plain(16, 1);
    plain[15] = 0xff;
    auto [c, err] = d->Encode(plain);
    ASSERT_FALSE(err);
    raw_cipher.assign(c.begin(), c.begin() + 16);
  }
  struct Case {
    const char* name;
    std::vector<uint8_t> data;
    std::string want;
  } cases[] = {
      {"empty", {}, "crypto/cipher: empty input"},
      {"not whole blocks", std::vector<uint8_t>(17, 1), "crypto/cipher: input not full blocks"},
      {"padding larger than the data", raw_cipher, "invalid padding"},
  };
  for (const auto& c : cases) {
    auto [plain, err] = d->Decode(c.data);
    ASSERT_TRUE(err) << c.name;
    EXPECT_EQ(err.Text(), c.want) << c.name;
  }
  for (std::string bad : {"zz", "abc", "0g000000000000000000000000000000"}) {
    auto [plain, err] = d->DecodeHex(bad);
    ASSERT_TRUE(err) << bad;
    EXPECT_EQ(err.Text().rfind("encoding/hex", 0), 0u) << err.Text();
  }
}

}  // namespace
}  // namespace nubrix::auth
