/*
 * Downloads a picture's bytes in steps: link check, request, status check, then a read limited by
 * kMaxPictureBytes. The first step to fail logs its error and returns it.
 */
#include "gui/picture_bytes.h"

#include "korvex/banners.h"
#include "log/log.h"
#include "net/http_client.h"

namespace nubrix::gui {

Result<std::string> FetchPictureBytes(const std::string& url, std::stop_token st) {
  log::Debug("Downloading banner image %v", url);
  // Checked before the request, so a refused link never reaches the HTTP client.
  if (!korvex::IsWebLink(url)) {
    Error err("not a web link");
    log::Error("Fail download banner image, %v", err);
    return err;
  }
  auto [resp, err] = net::GetHttpClient().Get(url, st);
  if (err) {
    log::Error("Fail download banner image, %v", err);
    return err;
  }
  if (resp.status != 200) {
    log::Error("Fail download banner image, status: %d", resp.status);
    return Error("status " + std::to_string(resp.status));
  }
  auto [bytes, rerr] = resp.body->ReadAll(kMaxPictureBytes);
  if (rerr) {
    log::Error("Fail download banner image, %v", rerr);
    return rerr;
  }
  return bytes;
}

}  // namespace nubrix::gui
