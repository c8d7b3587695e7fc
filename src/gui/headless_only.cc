// A build without the toolkit: always headless, and every window call
// fails at once.
#include "gui/headless.h"
#include "gui/toast.h"
#include "gui/windows.h"

namespace nubrix::gui {
namespace {
Error NoInterface() { return Error("no user interface"); }
}  // namespace

std::unique_ptr<UserInterface> NewUserInterface() { return std::make_unique<Headless>("built without Qt"); }

Error OpenSettings(SettingsData&, event::Client, std::stop_token) { return NoInterface(); }
Error OpenAccounts(event::Client, std::stop_token) { return NoInterface(); }
Result<bool> Confirm(const std::string&, const std::string&, std::stop_token) { return NoInterface(); }
Error OpenWindowBanners(std::vector<korvex::WindowBanner>, event::Client, std::stop_token) { return NoInterface(); }
Error Toast::Push(std::stop_token) { return NoInterface(); }

}  // namespace nubrix::gui
