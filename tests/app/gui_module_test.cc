// The interface module as the agent opens it: checked before use, and
// sharing the agent's own logger rather than carrying a copy of it. This
// program is linked as the agent is (nubrix_gui_host), so the module binds
// to its symbols.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>

#include "app/gui_module.h"
#include "app/headless_ui.h"
#include "log_capture.h"

namespace {

namespace fs = std::filesystem;
using nubrix::net::testing::LogCapture;

const fs::path kModule = NUBRIX_GUI_MODULE;

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/nubrix-gui-module-XXXXXX";
    path_ = ::mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

TEST(GuiModule, LogLinesFromTheModuleReachTheAgentsLog) {
  auto [table, err] = nubrix::app::OpenGuiModule(kModule.parent_path());
  ASSERT_FALSE(err) << err.Text();
  LogCapture log;
  // Refused in the module's own code before anything is shown.
  nubrix::gui::Toast toast;
  toast.HrefUrl = "file:///etc/passwd";
  EXPECT_TRUE(table->push_toast(toast, {}));
  EXPECT_TRUE(log.Contains("[ERROR] Toast skipped: its link \"file:///etc/passwd\" is not a web address"))
      << ::testing::PrintToString(log.Lines());
}

// What the agent finds beside itself is not run unless it is this build's
// module, and none of these may end the process.
TEST(GuiModule, RefusesWhatIsNotAUsableModule) {
  struct Case {
    std::string name;
    std::function<void(const fs::path& file)> plant;
    std::string error;
  };
  const Case cases[] = {
      {"missing", [](const fs::path&) {}, "cannot open shared object file"},
      {"not a library", [](const fs::path& f) { std::ofstream(f) << "#!/bin/sh\necho planted\n"; },
       "interface module not loaded"},
      {"writable by everyone",
       [](const fs::path& f) {
         fs::copy_file(kModule, f);
         ASSERT_EQ(::chmod(f.c_str(), 0777), 0);
       },
       "is writable by everyone"},
  };
  for (const Case& tc : cases) {
    TempDir dir;
    tc.plant(dir.path() / "libnubrix_gui.so");
    auto res = nubrix::app::OpenGuiModule(dir.path());
    ASSERT_TRUE(res.err) << tc.name;
    EXPECT_NE(res.err.Text().find(tc.error), std::string::npos) << tc.name << ": " << res.err.Text();
  }
}

// The module's interface decides the manager's windows: headless when the
// display cannot be reached, the module's own windows otherwise.
TEST(GuiModule, InterfacesFollowTheDisplay) {
  struct Case {
    const char* display;
    const char* platform;
    bool headless;
  };
  const Case cases[] = {
      {":9876", nullptr, true},
      {nullptr, "offscreen", false},
  };
  for (const Case& tc : cases) {
    for (auto [name, value] : {std::pair{"DISPLAY", tc.display}, std::pair{"QT_QPA_PLATFORM", tc.platform}}) {
      if (value) {
        ::setenv(name, value, 1);
      } else {
        ::unsetenv(name);
      }
    }
    nubrix::app::UserInterfaces ui = nubrix::app::InterfacesFrom(nubrix::app::OpenGuiModule(kModule.parent_path()));
    ASSERT_TRUE(ui.main && ui.windows);
    EXPECT_EQ(ui.main->headless(), tc.headless);
    EXPECT_EQ(dynamic_cast<nubrix::app::HeadlessUi*>(ui.windows.get()) != nullptr, tc.headless);
    ui.main->Quit();
  }
}

}  // namespace
