// The pictures built into the program: the main and disconnected icons (ICO
// files of six sizes) and the banners window's placeholder (a 712 by 400
// PNG). Generated from src/gui/art at build time.
#pragma once

#include <cstdint>
#include <span>

namespace nubrix::gui {

std::span<const uint8_t> MainIconFile();
std::span<const uint8_t> DisconnectedIconFile();
std::span<const uint8_t> BannerPlaceholderPng();

}  // namespace nubrix::gui
