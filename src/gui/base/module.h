// The Qt interface as a module loaded at run time: an agent without a
// display never maps the toolkit. The module hands the agent one table of
// its entry points. It is linked against the agent's exported symbols, not
// against copies of the libraries below it, so the logger, the bus and the
// settings it uses are the agent's own.
#pragma once

#include <cstdint>
#include <stop_token>
#include <string>
#include <vector>

#include "base/error.h"
#include "event/bus.h"
#include "gui/base/toast.h"
#include "gui/base/user_interface.h"
#include "gui/base/dialogs.h"
#include "korvex/records.h"

namespace nubrix::gui {

// Raised whenever the table or a type that crosses it changes.
inline constexpr uint32_t kModuleVersion = 1;
inline constexpr char kModuleEntryName[] = "nubrix_gui_module";

struct ModuleTable {
  uint32_t version;
  uint32_t size;  // sizeof(ModuleTable) in the module's build
  // The agent version the module was built with; a module left from another
  // build is not used.
  const char* agent_version;
  // On the main thread, before other threads start; the caller owns the
  // result (never null: headless when the display cannot be reached).
  UserInterface* (*new_user_interface)();
  Error (*open_settings)(SettingsData& data, event::Client client, std::stop_token st);
  Error (*open_accounts)(event::Client client, std::stop_token st);
  Result<bool> (*confirm)(const std::string& title, const std::string& text, std::stop_token st);
  Error (*open_window_banners)(std::vector<korvex::WindowBanner> banners, event::Client client,
                               std::stop_token st);
  Error (*push_toast)(Toast& toast, std::stop_token st);
};

}  // namespace nubrix::gui

// The module's one exported entry (kModuleEntryName).
extern "C" const nubrix::gui::ModuleTable* nubrix_gui_module();
