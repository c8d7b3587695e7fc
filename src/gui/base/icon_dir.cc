#include "gui/base/icon_dir.h"

#include "log/log.h"

namespace nubrix::gui {
namespace {

constexpr size_t kHeaderSize = 6;
constexpr size_t kEntrySize = 16;

uint16_t U16(std::span<const uint8_t> b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }
uint32_t U32(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
         (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
void Put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

Result<IconDir> IconDir::Parse(std::span<const uint8_t> file) {
  if (file.size() < kHeaderSize) return Error("icon file too short");
  IconDir dir;
  dir.file_ = file;
  dir.type_ = U16(file, 2);
  const size_t count = U16(file, 4);
  if (file.size() < kHeaderSize + count * kEntrySize) return Error("icon directory too short");
  for (size_t i = 0; i < count; ++i) {
    const size_t at = kHeaderSize + i * kEntrySize;
    IconDirEntry e;
    e.width = file[at];
    e.height = file[at + 1];
    e.colorCount = file[at + 2];
    e.planes = U16(file, at + 4);
    e.bitCount = U16(file, at + 6);
    e.size = U32(file, at + 8);
    e.offset = U32(file, at + 12);
    if (static_cast<uint64_t>(e.offset) + e.size > file.size()) return Error("icon image outside the file");
    dir.entries_.push_back(e);
  }
  return dir;
}

Result<std::span<const uint8_t>> IconDir::GetIconImage(int width, int height) const {
  log::Debug("IconDir type %v, count %v", type_, entries_.size());
  for (const IconDirEntry& e : entries_) {
    if (e.width == width && e.height == height) return file_.subspan(e.offset, e.size);
  }
  return Error("not found");
}

std::vector<uint8_t> SingleImageIconFile(const IconDirEntry& entry, std::span<const uint8_t> image) {
  std::vector<uint8_t> out;
  out.reserve(kHeaderSize + kEntrySize + image.size());
  Put16(out, 0);
  Put16(out, 1);
  Put16(out, 1);
  out.push_back(entry.width);
  out.push_back(entry.height);
  out.push_back(entry.colorCount);
  out.push_back(0);
  Put16(out, entry.planes);
  Put16(out, entry.bitCount);
  Put32(out, static_cast<uint32_t>(image.size()));
  Put32(out, static_cast<uint32_t>(kHeaderSize + kEntrySize));
  out.insert(out.end(), image.begin(), image.end());
  return out;
}

}  // namespace nubrix::gui
