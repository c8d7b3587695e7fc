// Names, addresses and arguments of the relaunch protocol, and the update
// information as the service writes it.
#include <gtest/gtest.h>

#include "updater/update_info.h"

namespace nubrix::updater {
namespace {

TEST(UpdateNames, TemporaryAndMainNamesOnBothPlatforms) {
  struct Case {
    std::string exe, suffix, temp;  // temp "" means "invalid name"
  };
  const Case cases[] = {
      {"/opt/nubrix/agent", "", "/opt/nubrix/agent-update"},
      {"C:\\Nubrix\\agent.exe", ".exe", "C:\\Nubrix\\agent-update.exe"},
      {"/opt/nubrix/agent", ".exe", ""},  // not ending in the suffix
      {"C:\\Nubrix\\.exe", ".exe", ""},  // no file name before the suffix
      {"/opt/nubrix/", "", ""},
      {"", "", ""},
  };
  for (const Case& tc : cases) {
    auto [temp, err] = TemporaryName(tc.exe, tc.suffix);
    if (tc.temp.empty()) {
      EXPECT_EQ(err.Text(), "invalid name") << tc.exe;
      continue;
    }
    ASSERT_FALSE(err) << tc.exe;
    EXPECT_EQ(temp, tc.temp);
    auto [main_name, merr] = MainName(temp, tc.suffix);
    ASSERT_FALSE(merr) << temp;
    EXPECT_EQ(main_name, tc.exe);
  }
  for (const char* not_temporary : {"/opt/agent", "/opt/-update", "-update", "/opt/agent-update.bak"}) {
    EXPECT_EQ(MainName(not_temporary, "").err.Text(), "invalid name") << not_temporary;
  }
  EXPECT_EQ(MainName("C:\\agent-update", ".exe").err.Text(), "invalid name");
}

TEST(UpdateNames, ArgumentsPassedOnDropEveryUpdateModeAndAddTheNextStep) {
  EXPECT_EQ(PassOnArguments({"-silent", "--update=check"}, "apply"),
            (std::vector<std::string>{"-silent", "--update=apply"}));
  EXPECT_EQ(PassOnArguments({"--update=apply", "-branch", "beta", "--update=off"}, "clear"),
            (std::vector<std::string>{"-branch", "beta", "--update=clear"}));
  EXPECT_EQ(PassOnArguments({}, "apply"), (std::vector<std::string>{"--update=apply"}));
}

TEST(UpdateAddresses, InfoAndExecutableUrls) {
  EXPECT_EQ(InfoUrl("https://u.test/launcher", "beta", "windows", "386", 1700000000),
            "https://u.test/launcher/beta/windows-386.json?r=1700000000");
  EXPECT_EQ(InfoUrl("https://u.test", "", "linux", "amd64", 5), "https://u.test//linux-amd64.json?r=5");
  EXPECT_EQ(ExecutableUrl("https://u.test", "b-2.0_1", "windows", "386"), "https://u.test/b-2.0_1/windows-386");
  // An id from the network stays one path element of the update folder.
  EXPECT_EQ(ExecutableUrl("https://u.test", "../../etc/x?y#z", "linux", "amd64"),
            "https://u.test/..%2F..%2Fetc%2Fx%3Fy%23z/linux-amd64");
  EXPECT_EQ(ExecutableUrl("https://u.test", "..", "linux", "amd64"), "https://u.test/%2E%2E/linux-amd64");
}

TEST(UpdateInfoFile, DecodesKeysAnyCaseAndRefusesWrongTypes) {
  auto [info, err] = DecodeInfo(R"({"ID":"b7","hash":"00ff","sig":"aa","other":1})");
  ASSERT_FALSE(err);
  EXPECT_EQ(info.Id, "b7");
  EXPECT_EQ(info.Hash, "00ff");
  EXPECT_EQ(info.Sig, "aa");
  EXPECT_TRUE(DecodeInfo(R"({"id":7,"hash":"00"})").err);
  EXPECT_TRUE(DecodeInfo("[]").err);
  EXPECT_TRUE(DecodeInfo("<html>").err);
}

}  // namespace
}  // namespace nubrix::updater
