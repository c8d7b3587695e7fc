// A notification with a picture, a text and an "open" button that leads to
// a web link: the desktop's notification service on Linux, a toast through
// PowerShell on Windows.
#pragma once

#include <stop_token>
#include <string>

#include "base/error.h"

namespace nubrix::gui {

inline constexpr char kToastAppId[] = "Nubrix Launcher";

struct Toast {
  std::string Text;
  std::string ImageUrl;
  std::string ImageLocalUrl;  // "file://<path>" of the downloaded picture; set by Push
  std::string HrefUrl;
  bool LongDuration = true;
  std::string ButtonCaption;

  // Shows the toast; an error means nothing was shown (picture not
  // downloaded or not an image, no notification service, the service or
  // the script refused). Gives way to `st`.
  Error Push(std::stop_token st = {});
};

// The receiver of the toasts' "open" actions, run by the interface on its
// thread while it runs (Linux; the Windows toast opens its link itself).
void StartToastActions();
void StopToastActions();

// A long toast with the translated button caption.
Toast NewToast(std::string text, std::string image_url, std::string link);

// The toast document in the Windows toast schema. Every inserted value is
// character data to the XML reader: attributes are escaped, the text sits in
// a CDATA section whose end marker is split.
std::string BuildToastXml(const Toast& toast);

// The pictures a toast or banner may show: PNG or JPEG, told by their first
// bytes.
bool LooksLikePngOrJpeg(std::string_view bytes);

}  // namespace nubrix::gui
