#include "gui/base/toast.h"

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "gui/toast_script.h"
#include "korvex/banners.h"
#include "log/log.h"
#include "net/http_client.h"
#include "platform/registry/wide_win.h"

namespace nubrix::gui {
namespace {

constexpr size_t kMaxPictureBytes = 8 << 20;
constexpr auto kPictureLinger = std::chrono::seconds(10);

// The picture goes to <temp>/<uuid>.png; only a PNG or JPEG is kept.
Result<std::wstring> DownloadImage(const std::string& url, std::stop_token st) {
  if (!korvex::IsWebLink(url)) {
    Error err("not a web link");
    log::Error("Fail download image: %v", err);
    return err;
  }
  auto [resp, err] = net::GetHttpClient().Get(url, st);
  if (err) {
    log::Error("Fail download image: %v", err);
    return err;
  }
  auto [bytes, rerr] = resp.body->ReadAll(kMaxPictureBytes);
  if (rerr) {
    log::Error("Fail download image: %v", rerr);
    return rerr;
  }
  if (!LooksLikePngOrJpeg(bytes)) {
    Error derr("not a PNG or JPEG picture");
    log::Error("Fail decode banner image, %v", derr);
    return derr;
  }
  auto [path, perr] = ToastTempPath(L".png");
  if (perr) {
    log::Error("Fail create image file: %v", perr);
    return perr;
  }
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    Error cerr = platform::SysCallError("CreateFile", GetLastError());
    log::Error("Fail create image file: %v", cerr);
    return cerr;
  }
  DWORD wrote = 0;
  const BOOL ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &wrote, nullptr);
  const DWORD code = GetLastError();
  CloseHandle(h);
  if (!ok || wrote != bytes.size()) {
    Error werr = platform::SysCallError("WriteFile", code);
    log::Error("Fail store image: %v", werr);
    DeleteFileW(path.c_str());
    return werr;
  }
  return path;
}

}  // namespace

Error Toast::Push(std::stop_token st) {
  auto [picture, err] = DownloadImage(ImageUrl, st);
  if (err) return err;
  ImageLocalUrl = "file://" + platform::Narrow(picture);
  Error result = ShowToastDocument(BuildToastXml(*this), st);
  // The notification reads the picture after the script has ended.
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lk(mu);
  cv.wait_for(lk, st, kPictureLinger, [] { return false; });
  DeleteFileW(picture.c_str());
  return result;
}

}  // namespace nubrix::gui
