// Windows: PNG and JPEG pictures decoded through the Windows Imaging
// Component into GDI bitmaps for the banners window. Included only by
// *_win.cc files.
#pragma once

#include <windows.h>

#include <memory>
#include <string_view>

#include "base/error.h"

namespace nubrix::gui::win {

// A 32-bit top-down bitmap, deleted with its owner.
class Bitmap {
 public:
  Bitmap(HBITMAP handle, int width, int height) : handle_(handle), width_(width), height_(height) {}
  Bitmap(const Bitmap&) = delete;
  Bitmap& operator=(const Bitmap&) = delete;
  ~Bitmap() { DeleteObject(handle_); }

  HBITMAP handle() const { return handle_; }
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  HBITMAP handle_;
  int width_;
  int height_;
};

// Pictures larger than this on either side are refused before decoding.
inline constexpr unsigned kMaxPictureSide = 16384;

// The picture scaled to fit `box_width` by `box_height` (aspect kept). Only
// PNG or JPEG by their first bytes. Failures are logged as "Fail decode
// <what>, <error>" (not a picture, damaged, too large) or "Fail prepare
// <what>, <error>" (the bitmap could not be made). Any thread.
Result<std::shared_ptr<Bitmap>> PictureBitmap(std::string_view bytes, int box_width, int box_height,
                                              std::string_view what);

}  // namespace nubrix::gui::win
