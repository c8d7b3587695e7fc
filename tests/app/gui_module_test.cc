// The interface module as the agent opens it: checked before use, and
// sharing the agent's own logger rather than carrying a copy of it. This
// program is linked as the agent is (nubrix_gui_host), so the module binds
// to its symbols.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "app/gui_module.h"
#include "app/headless_ui.h"
#include "log_capture.h"

namespace {

namespace fs = std::filesystem;
using nubrix::net::testing::LogCapture;

const fs::path kModule = NUBRIX_GUI_MODULE;

std::vector<unsigned char> ModuleImage() {
  std::ifstream in(kModule, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Loaded once, as in the agent: every load of an image is a copy of its own.
const nubrix::Result<const nubrix::gui::ModuleTable*>& Loaded() {
  static const nubrix::Result<const nubrix::gui::ModuleTable*> module = nubrix::app::OpenGuiModule(ModuleImage());
  return module;
}

TEST(GuiModule, LogLinesFromTheModuleReachTheAgentsLog) {
  auto [table, err] = Loaded();
  ASSERT_FALSE(err) << err.Text();
  LogCapture log;
  // Refused in the module's own code before anything is shown.
  nubrix::gui::Toast toast;
  toast.HrefUrl = "file:///etc/passwd";
  EXPECT_TRUE(table->push_toast(toast, {}));
  EXPECT_TRUE(log.Contains("[ERROR] Toast skipped: its link \"file:///etc/passwd\" is not a web address"))
      << ::testing::PrintToString(log.Lines());
}

// An image that is not this build's module is refused, and none of these may
// end the process.
TEST(GuiModule, RefusesWhatIsNotAUsableModule) {
  const std::vector<unsigned char> whole = ModuleImage();
  ASSERT_GT(whole.size(), 4096u);  // a real library, to cut short
  const std::string script = "#!/bin/sh\necho planted\n";
  struct Case {
    std::string name;
    std::vector<unsigned char> image;
    std::string error;
  };
  const Case cases[] = {
      {"none", {}, "interface module not built in"},
      {"not a library", {script.begin(), script.end()}, "interface module not loaded"},
      {"a library's header alone", {whole.begin(), whole.begin() + 512}, "interface module not loaded"},
  };
  for (const Case& tc : cases) {
    auto res = nubrix::app::OpenGuiModule(tc.image);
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
    nubrix::app::UserInterfaces ui = nubrix::app::InterfacesFrom(Loaded());
    ASSERT_TRUE(ui.main && ui.windows);
    EXPECT_EQ(ui.main->headless(), tc.headless);
    EXPECT_EQ(dynamic_cast<nubrix::app::HeadlessUi*>(ui.windows.get()) != nullptr, tc.headless);
    ui.main->Quit();
  }
}

}  // namespace
