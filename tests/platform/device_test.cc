/*
 * Checks how machine facts are formatted, how the serial number is stored and verified, and how
 * both end up in the JSON description of the environment. The pure conversions are compared with
 * fixed values, while the tests that touch storage or the real machine work under a
 * ScopedUserHome. GetSN keeps its result for the whole process, so tests that use it call
 * ResetSnForTest before and after.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/device.h"
#include "platform/environment_info.h"
#include "platform/locale_linux.h"
#include "platform/registry/registry.h"
#include "platform_test_env.h"

namespace nubrix::platform {
namespace {

using testing::ScopedUserHome;

TEST(DeviceRules, FixedFormats) {
  EXPECT_EQ(Md5UpperHex("abc"), "900150983CD24FB0D6963F7D28E17F72");
  EXPECT_EQ(FormatMac({0x00, 0x1A, 0x2b, 0xff, 0x10, 0x01}), "00:1a:2b:ff:10:01");
  EXPECT_EQ(FormatMemory(0), "");
  // The unit is 2^30 bytes: 17072009216 / 1073741824 is about 15.9, where decimal gigabytes would
  // give 17.1. A size of zero gives an empty text.
  EXPECT_EQ(FormatMemory(17072009216ull), "15.9Gb");
  EXPECT_EQ(FormatMemory(1ull << 30), "1.0Gb");

  const std::pair<std::string, std::array<uint8_t, 4>> ips[] = {
      {"8.8.8.8", {8, 8, 8, 8}}, {"192.168.1.20", {192, 168, 1, 20}}, {"1.2.3", {0, 0, 0, 0}},
      {"1.2.3.256", {0, 0, 0, 0}}, {"::1", {0, 0, 0, 0}}, {"1.2.3.4 ", {0, 0, 0, 0}}};
  for (const auto& [text, bytes] : ips) {
    uint32_t v = IpToDword(text);
    // Compares the bytes in memory, not the number, so the first part of the address must lie at
    // the lowest address. Text that is not four parts of 0 to 255, even with just a trailing
    // space, gives zero.
    EXPECT_EQ(std::memcmp(&v, bytes.data(), 4), 0) << text;
  }
}

TEST(DeviceRules, LocalesMapToWindowsIdentifiers) {
  const std::pair<std::string, std::string> names[] = {
      {"de_DE.UTF-8", "de-DE"}, {"ru_RU.UTF-8@cyrillic", "ru-RU"}, {"C", ""}, {"POSIX", ""}, {"", ""},
      {"en", "en"}};
  // The encoding and the modifier are dropped and "_" becomes "-"; "C", "POSIX" and an empty text
  // name no locale.
  for (const auto& [posix, name] : names) EXPECT_EQ(LocaleNameFromPosix(posix), name) << posix;

  struct Case {
    std::string name;
    uint32_t lcid, acp;
  };
  // The identifier and the code page are chosen separately: ru-UA gets 4096, the same as the
  // unknown xx-YY, but keeps the Cyrillic 1251 of its language. An empty name counts as en-US.
  const Case cases[] = {{"en-US", 1033, 1252}, {"ru-RU", 1049, 1251}, {"de-DE", 1031, 1252},
                        {"ja-JP", 1041, 932},  {"ru", 1049, 1251},    {"ru-UA", 4096, 1251},
                        {"", 1033, 1252},      {"xx-YY", 4096, 1252}};
  for (const Case& c : cases) {
    WindowsLocale l = WindowsLocaleFor(c.name);
    EXPECT_EQ(l.lcid, c.lcid) << c.name;
    EXPECT_EQ(l.ansi_code_page, c.acp) << c.name;
  }
}

TEST(SerialNumber, StoredOnceAndReplacedWhenItsCheckFails) {
  ScopedUserHome home;
  ResetSnForTest();
  std::string sn = GetSN();
  EXPECT_EQ(sn.size(), 32u);
  EXPECT_EQ(sn.find_first_not_of("0123456789ABCDEF"), std::string::npos);
  auto [key, err] = OpenRegistryKey(RegistryRoot::kCurrentUser, kAgentRegistryKey);
  ASSERT_FALSE(err);
  EXPECT_EQ(key.GetString("serialNumber").value, sn);
  EXPECT_EQ(key.GetString("userId").value, SignSn(sn));
  // The signature has to depend on the serial, or a changed serial would still pass its check.
  EXPECT_NE(SignSn(sn), SignSn(sn + "0"));

  // Cached for the process: a changed registry does not change it.
  ASSERT_FALSE(key.SetString("serialNumber", "00000000000000000000000000000000"));
  EXPECT_EQ(GetSN(), sn);

  // A serial copied from elsewhere fails its check and is replaced.
  ResetSnForTest();
  ASSERT_FALSE(key.SetString("serialNumber", "0123456789ABCDEF0123456789ABCDEF"));
  ASSERT_FALSE(key.SetString("userId", "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"));
  std::string fresh = GetSN();
  // A second, separate call must give the same serial, so it cannot be random.
  EXPECT_EQ(fresh, GenerateSn());
  EXPECT_EQ(key.GetString("serialNumber").value, fresh);
  EXPECT_EQ(key.GetString("userId").value, SignSn(fresh));

  // A valid stored pair is kept as it is.
  ResetSnForTest();
  ASSERT_FALSE(key.SetString("serialNumber", "0123456789ABCDEF0123456789ABCDEF"));
  ASSERT_FALSE(key.SetString("userId", SignSn("0123456789ABCDEF0123456789ABCDEF")));
  // This is the serial rejected above; only the matching signature makes it acceptable now.
  EXPECT_EQ(GetSN(), "0123456789ABCDEF0123456789ABCDEF");
  // Leaves no cached serial behind for tests that run later in this process.
  ResetSnForTest();
}

TEST(EnvironmentInfo, KeysInTheServiceOrder) {
  EnvironmentInfo info;
  info.Branch = "pr";
  info.Version = "5.2.3";
  info.Build = {"linux", "amd64", "5.2.3"};
  info.Admin = 1;
  info.Locale = "en";
  info.SN = "SN";
  info.Mem = "15.9Gb";
  // Comparing the whole text fixes the order of the keys and shows that unset fields are still
  // written, as 0 or "", and an empty disk list as null.
  EXPECT_EQ(EnvironmentInfoJson(info),
            R"({"branch":"pr","version":"5.2.3","build":{"os":"linux","arch":"amd64","version":"5.2.3"},)"
            R"("vm":0,"admin":1,"locale":"en","sn":"SN","mac":"","gw_mac":"","win":"","video":"","enc":"",)"
            R"("proc":"","mem":"15.9Gb","disks_sn":null})");
  info.DisksSN = {" WD-123 ", "S3Z"};
  // Disk serials keep their surrounding spaces.
  EXPECT_NE(EnvironmentInfoJson(info).find(R"("disks_sn":[" WD-123 ","S3Z"])"), std::string::npos);
}

TEST(EnvironmentInfo, ThisMachineIsDescribedWithoutFailing) {
  ScopedUserHome home;
  home.env().Set("LANG", "de_DE.UTF-8");
  ResetSnForTest();
  EnvironmentInfo info = CollectEnvironmentInfo("pr", "de", {"linux", "amd64", "5.2.3"});
  auto j = nlohmann::json::parse(EnvironmentInfoJson(info));
  EXPECT_EQ(j["sn"].get<std::string>().size(), 32u);
  EXPECT_EQ(j["admin"], geteuid() == 0 ? 1 : 0);
  std::string mac = j["mac"];
  // Six pairs of digits and five colons make 17 characters; a machine may also have no address to
  // report.
  EXPECT_TRUE(mac.empty() || mac.size() == 17) << mac;
  EXPECT_FALSE(j["win"].get<std::string>().empty()) << "uname always answers";
  std::string enc = j["enc"];
  size_t first = enc.find(',');
  // Takes the text between the first and second comma. It must be 1031, the Windows identifier of
  // de-DE, which matches the LANG set above.
  EXPECT_EQ(enc.substr(first + 1, enc.find(',', first + 1) - first - 1), "1031") << enc;
  ResetSnForTest();
}

}  // namespace
}  // namespace nubrix::platform
