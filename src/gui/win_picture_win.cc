/*
 * Turns PNG or JPEG bytes into a GDI bitmap scaled to a box, through a chain of Windows Imaging
 * Component objects: stream, decoder, frame, scaler, converter. PictureBitmap holds COM on the
 * calling thread, runs Decode and logs a failure, with a flag from Decode choosing the wording.
 * The COM objects sit in small owners, so an early return releases what was made so far.
 */
#include "gui/win_picture.h"

#include <objbase.h>
#include <wincodec.h>

#include <algorithm>
#include <cmath>

#include "gui/base/toast.h"
#include "log/log.h"
#include "platform/registry/wide_win.h"

namespace nubrix::gui::win {
namespace {

// Owns one COM reference.
template <class T>
class Com {
 public:
  Com() = default;
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  ~Com() {
    if (p_) p_->Release();
  }
  // For a creating call to fill. It overwrites the pointer without releasing it, so use it once
  // per object.
  T** out() { return &p_; }
  T* operator->() const { return p_; }
  T* get() const { return p_; }

 private:
  T* p_ = nullptr;
};

Error ComError(const char* what, HRESULT hr) {
  return platform::SysCallError(what, static_cast<DWORD>(hr));
}

// COM for the calling thread for one call; a thread that already has it
// keeps its own model.
class ComScope {
 public:
  ComScope() : hr_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
  // S_FALSE, for a thread that already has COM in this model, is a success and needs its own
  // CoUninitialize; RPC_E_CHANGED_MODE is a failure and must not get one.
  ~ComScope() {
    if (SUCCEEDED(hr_)) CoUninitialize();
  }

 private:
  HRESULT hr_;
};

Result<std::shared_ptr<Bitmap>> Decode(std::string_view bytes, int box_width, int box_height, bool& decoding) {
  decoding = true;
  if (!LooksLikePngOrJpeg(bytes)) return Error("not a PNG or JPEG picture");
  Com<IWICImagingFactory> factory;
  HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                reinterpret_cast<void**>(factory.out()));
  if (FAILED(hr)) return ComError("CoCreateInstance(WICImagingFactory)", hr);
  Com<IWICStream> stream;
  if (FAILED(hr = factory->CreateStream(stream.out()))) return ComError("CreateStream", hr);
  // The stream reads the caller's memory without copying it, so `bytes` must outlive the decoding
  // below.
  hr = stream->InitializeFromMemory(reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data())),
                                    static_cast<DWORD>(bytes.size()));
  if (FAILED(hr)) return ComError("InitializeFromMemory", hr);
  Com<IWICBitmapDecoder> decoder;
  hr = factory->CreateDecoderFromStream(stream.get(), nullptr, WICDecodeMetadataCacheOnDemand, decoder.out());
  if (FAILED(hr)) return Error("damaged picture");
  Com<IWICBitmapFrameDecode> frame;
  if (FAILED(decoder->GetFrame(0, frame.out()))) return Error("damaged picture");
  UINT width = 0, height = 0;
  if (FAILED(frame->GetSize(&width, &height)) || width == 0 || height == 0) return Error("damaged picture");
  if (width > kMaxPictureSide || height > kMaxPictureSide) return Error("picture too large");

  decoding = false;
  // The smaller ratio fits both sides: 800x600 in a 400x200 box gives 1/3, so 267x200. Small
  // pictures grow: 100x50 in 400x400 becomes 400x200.
  const double scale = std::min(static_cast<double>(box_width) / width, static_cast<double>(box_height) / height);
  // At least one pixel: 10000x10 in a 100x100 box would round to a height of 0.
  const UINT out_w = std::max(1u, static_cast<UINT>(std::lround(width * scale)));
  const UINT out_h = std::max(1u, static_cast<UINT>(std::lround(height * scale)));
  Com<IWICBitmapScaler> scaler;
  if (FAILED(hr = factory->CreateBitmapScaler(scaler.out()))) return ComError("CreateBitmapScaler", hr);
  if (FAILED(hr = scaler->Initialize(frame.get(), out_w, out_h, WICBitmapInterpolationModeFant))) {
    return ComError("IWICBitmapScaler::Initialize", hr);
  }
  Com<IWICFormatConverter> converter;
  if (FAILED(hr = factory->CreateFormatConverter(converter.out()))) return ComError("CreateFormatConverter", hr);
  hr = converter->Initialize(scaler.get(), GUID_WICPixelFormat32bppPBGRA, WICBitmapDitherTypeNone, nullptr, 0.0,
                             WICBitmapPaletteTypeCustom);
  if (FAILED(hr)) {
    // A decoder may accept the header and fail on the pixels.
    decoding = true;
    return Error("damaged picture");
  }
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = static_cast<LONG>(out_w);
  info.bmiHeader.biHeight = -static_cast<LONG>(out_h);  // top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP handle = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!handle) return platform::SysCallError("CreateDIBSection", GetLastError());
  // Owned from here on, so a failed copy below also deletes the handle.
  auto bitmap = std::make_shared<Bitmap>(handle, static_cast<int>(out_w), static_cast<int>(out_h));
  const UINT stride = out_w * 4;
  // The pixels are pulled through the whole chain only now, so a picture cut short can pass the
  // checks above and fail here; hence the flag goes back to decoding.
  if (FAILED(converter->CopyPixels(nullptr, stride, stride * out_h, static_cast<BYTE*>(bits)))) {
    decoding = true;
    return Error("damaged picture");
  }
  return bitmap;
}

}  // namespace

Result<std::shared_ptr<Bitmap>> PictureBitmap(std::string_view bytes, int box_width, int box_height,
                                              std::string_view what) {
  // Must outlive the call to Decode, whose COM objects have to be released before CoUninitialize.
  ComScope com;
  bool decoding = true;
  auto [bitmap, err] = Decode(bytes, box_width, box_height, decoding);
  if (err) {
    log::Error(decoding ? "Fail decode %s, %v" : "Fail prepare %s, %v", what, err);
    return err;
  }
  return bitmap;
}

}  // namespace nubrix::gui::win
