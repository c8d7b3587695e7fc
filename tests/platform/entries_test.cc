// The start-up entry and the URI handler as a desktop sees them.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/autorun.h"
#include "platform/desktop_entry.h"
#include "platform/executable.h"
#include "platform/posix_util_linux.h"
#include "platform_test_env.h"

namespace nubrix::platform {
namespace {

using testing::ReadAll;
using testing::ScopedUserHome;

TEST(AutoRun, WritesAndRemovesTheAutostartEntry) {
  ScopedUserHome home;
  std::string path = home.config() + "/autostart/Nubrix AccessPoint.desktop";
  ASSERT_FALSE(EnableAutoRun("Nubrix AccessPoint", "-silent"));
  auto keys = ParseDesktopEntry(ReadAll(path));
  auto [exe, err] = ExecutablePath();
  ASSERT_FALSE(err);
  // Compared after splitting, because the path of the test program may need quoting in the file.
  EXPECT_EQ(SplitExec(keys["Exec"]), (std::vector<std::string>{exe, "-silent"}));
  EXPECT_EQ(keys["Type"], "Application");
  EXPECT_EQ(keys["Name"], "Nubrix AccessPoint");

  ASSERT_FALSE(EnableAutoRun("Nubrix AccessPoint", "-silent")) << "rewriting is fine";
  EXPECT_FALSE(DisableAutoRun("Nubrix AccessPoint"));
  EXPECT_FALSE(std::filesystem::exists(path));
  // Unlike enabling twice, removing an entry that is already gone is reported as an error.
  EXPECT_EQ(DisableAutoRun("Nubrix AccessPoint").Text(), "not found");
  // An Error is true when it holds a failure. The name becomes part of the file name, so "../"
  // would lead out of the autostart folder.
  EXPECT_TRUE(EnableAutoRun("../escape", "-silent")) << "names cannot leave the folder";
}

TEST(UriScheme, RegistersTheDefaultHandlerForNubrixLinks) {
  ScopedUserHome home;
  // Another handler the user chose must survive our registration.
  std::filesystem::create_directories(home.config());
  {
    std::ofstream out(home.config() + "/mimeapps.list");
    // One line for our own scheme, which registration has to take over, and two for other types,
    // which it must leave alone.
    out << "[Default Applications]\nx-scheme-handler/nubrix=old.desktop;\ntext/html=firefox.desktop;\n"
           "[Added Associations]\ntext/plain=gedit.desktop;\n";
  }
  ASSERT_FALSE(UriSchemeInstall());

  auto keys = ParseDesktopEntry(ReadAll(home.data() + "/applications/" + kUriDesktopFile));
  auto [exe, err] = ExecutablePath();
  ASSERT_FALSE(err);
  // %u is the desktop-entry field code that a launcher replaces with the link; it has to reach the
  // file as an argument of its own.
  EXPECT_EQ(SplitExec(keys["Exec"]), (std::vector<std::string>{exe, "-uri", "%u"}));
  EXPECT_EQ(keys["MimeType"], "x-scheme-handler/nubrix;");

  std::string list = ReadAll(home.config() + "/mimeapps.list");
  EXPECT_NE(list.find("text/html=firefox.desktop;"), std::string::npos);
  EXPECT_NE(list.find("text/plain=gedit.desktop;"), std::string::npos);
  // The former handler of our scheme is replaced, not kept as a second choice.
  EXPECT_EQ(list.find("old.desktop"), std::string::npos);

  // The desktop's own tool agrees.
  std::string answer = CaptureOutput({"xdg-mime", "query", "default", "x-scheme-handler/nubrix"});
  // Needs xdg-mime on the machine; the tool ends its answer with a newline.
  EXPECT_EQ(answer, std::string(kUriDesktopFile) + "\n");

  ASSERT_FALSE(UriSchemeUninstall());
  EXPECT_FALSE(std::filesystem::exists(home.data() + "/applications/" + kUriDesktopFile));
  list = ReadAll(home.config() + "/mimeapps.list");
  // The whole key has to go, as a line left behind would point to a desktop file that no longer
  // exists.
  EXPECT_EQ(list.find("x-scheme-handler/nubrix"), std::string::npos);
  EXPECT_NE(list.find("text/html=firefox.desktop;"), std::string::npos);
}

// Gives the permission bits without the file type, and of a symbolic link itself rather than its
// target. A missing file gives 0, which no case below expects, so it fails the comparison.
mode_t ModeOf(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The desktop runs what these files say: whatever the umask, nobody but
// their owner may write them, and a stricter umask is kept.
TEST(DesktopEntries, AreNeverWritableByOthers) {
  struct Case {
    mode_t umask;
    mode_t file;
    mode_t dir;
  };
  // The expected modes are 0644 and 0755 with the bits of the umask taken away: 077 leaves 0600
  // and 0700. With 002, a file created as 0666 would end up as 0664 and be writable by the group.
  const Case cases[] = {
      {000, 0644, 0755},
      {002, 0644, 0755},
      {022, 0644, 0755},
      {077, 0600, 0700},
  };
  for (const Case& c : cases) {
    // Made before the umask changes, so that its own set-up runs under the normal one.
    ScopedUserHome home;
    mode_t saved = ::umask(c.umask);
    // An older, group-writable list is replaced by a narrow one.
    std::filesystem::create_directories(home.config());
    // The temporary stream closes at the end of this statement, so the file exists with its
    // content before its mode is widened.
    std::ofstream(home.config() + "/mimeapps.list") << "[Default Applications]\n";
    ::chmod((home.config() + "/mimeapps.list").c_str(), 0666);
    // Both errors are kept and asserted only once the umask is restored. A failing ASSERT returns
    // from the test at once, and the umask belongs to the whole process, so later tests would
    // inherit it.
    Error autorun = EnableAutoRun("Nubrix AccessPoint", "-silent");
    Error uri = UriSchemeInstall();
    ::umask(saved);
    ASSERT_FALSE(autorun) << autorun.Text();
    ASSERT_FALSE(uri) << uri.Text();
    const std::string files[] = {home.config() + "/autostart/Nubrix AccessPoint.desktop",
                                 home.data() + "/applications/" + kUriDesktopFile, home.config() + "/mimeapps.list"};
    for (const std::string& f : files) EXPECT_EQ(ModeOf(f), c.file) << "umask " << c.umask << ": " << f;
    for (const std::string& d : {home.config() + "/autostart", home.data() + "/applications"}) {
      EXPECT_EQ(ModeOf(d), c.dir) << "umask " << c.umask << ": " << d;
    }
  }
}

}  // namespace
}  // namespace nubrix::platform
