/*
 * Gathers the interface's entry points into one constant table, with a version and the table's
 * size beside them, and exports a function that returns it. The new interface object is released
 * from its unique_ptr, so the caller owns it.
 */
#include <string>

#include "base/build_info.h"
#include "gui/base/module.h"

namespace {

// kVersion is a literal, so its data is a terminated string.
constexpr nubrix::gui::ModuleTable kTable{
    .version = nubrix::gui::kModuleVersion,
    .size = sizeof(nubrix::gui::ModuleTable),
    .agent_version = nubrix::build_info::kVersion.data(),
    .new_user_interface = [] { return nubrix::gui::NewUserInterface().release(); },
    .open_settings = nubrix::gui::OpenSettings,
    .open_accounts = nubrix::gui::OpenAccounts,
    .confirm = nubrix::gui::Confirm,
    .open_window_banners = nubrix::gui::OpenWindowBanners,
    .push_toast = [](nubrix::gui::Toast& toast, std::stop_token st) { return toast.Push(st); },
};

}  // namespace

// C linkage keeps the symbol unmangled, so it can be looked up by name.
extern "C" const nubrix::gui::ModuleTable* nubrix_gui_module() { return &kTable; }
