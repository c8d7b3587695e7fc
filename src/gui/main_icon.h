// The embedded pictures: the window icon (the 16-pixel image of the main
// icon, made once and shared by every window), the tray's icons for
// connected and disconnected, and the banner placeholder.
#pragma once

#include <QIcon>
#include <QImage>

#include <span>

#include "base/error.h"
#include "gui/base/icon_dir.h"

namespace nubrix::gui {

// On the interface thread (pixmaps live there); the first success is kept
// for the program's life and shared by every window.
Result<QIcon> GetMainIcon();
// Every size of the icon file.
QIcon TrayIcon(bool connected);
// The 712x400 placeholder of the banners window (null on a decoding
// failure).
QImage BannerPlaceholder();

// The platform's part of GetMainIcon: one image of the icon file as a
// window icon.
Result<QIcon> IconFromImage(const IconDirEntry& entry, std::span<const uint8_t> image);

}  // namespace nubrix::gui
