// A read-only view of an icon file in the ICO layout: the header (reserved,
// type, count) and `count` 16-byte directory entries whose images lie in the
// same bytes. The view never owns the bytes; they are the embedded icons.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/error.h"

namespace nubrix::gui {

struct IconDirEntry {
  uint8_t width = 0;   // 0 stands for 256
  uint8_t height = 0;
  uint8_t colorCount = 0;
  uint16_t planes = 0;
  uint16_t bitCount = 0;
  uint32_t size = 0;
  uint32_t offset = 0;  // from the start of the file
};

class IconDir {
 public:
  // Reads the header and the directory. Entries whose image would lie
  // outside the bytes are refused here, so a lookup never reads past them.
  static Result<IconDir> Parse(std::span<const uint8_t> file);

  uint16_t type() const { return type_; }
  size_t count() const { return entries_.size(); }
  const std::vector<IconDirEntry>& entries() const { return entries_; }

  // The image bytes of the first entry of exactly this size, or "not found".
  Result<std::span<const uint8_t>> GetIconImage(int width, int height) const;

  IconDir() = default;

 private:
  std::span<const uint8_t> file_;
  uint16_t type_ = 0;
  std::vector<IconDirEntry> entries_;
};

// A one-image icon file around `image` (an entry's bytes as GetIconImage
// gives them), for image readers that only take whole ICO files.
std::vector<uint8_t> SingleImageIconFile(const IconDirEntry& entry, std::span<const uint8_t> image);

}  // namespace nubrix::gui
