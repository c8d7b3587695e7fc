// Windows: the shell's folder-browse dialog and the window icon made from an
// icon file's image, as the system calls give them. Plain C++ so that they
// build and run without the toolkit; handles travel as integers.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "base/error.h"

namespace nubrix::gui {

// SHBrowseForFolderW with BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE, the
// title when not empty, opening on `initial` when not empty; the chosen
// folder (at most MAX_PATH units) or the error "canceled".
Result<std::string> BrowseForFolder(intptr_t owner_window, const std::string& title, const std::string& initial);

// CreateIconFromResourceEx over one image of an icon file; the HICON, or the
// system's error when the handle is null.
Result<intptr_t> CreateIconFromResourceEx(std::span<const uint8_t> bits, bool is_icon, uint32_t version, int width,
                                          int height, uint32_t flags);

}  // namespace nubrix::gui
