#include "gui/base/toast.h"

#include "tools/translations.h"

namespace nubrix::gui {
namespace {

std::string EscapeAttribute(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      case '\n': out += "&#10;"; break;
      case '\r': out += "&#13;"; break;
      case '\t': out += "&#9;"; break;
      default: out += c;
    }
  }
  return out;
}

// "]]>" cannot stand inside a CDATA section: end the section after "]]" and
// open a new one before ">".
std::string Cdata(std::string_view s) {
  std::string out = "<![CDATA[";
  size_t from = 0;
  for (size_t at; (at = s.find("]]>", from)) != std::string_view::npos; from = at + 2) {
    out.append(s.substr(from, at + 2 - from));
    out += "]]><![CDATA[";
  }
  out.append(s.substr(from));
  out += "]]>";
  return out;
}

}  // namespace

Toast NewToast(std::string text, std::string image_url, std::string link) {
  Toast t;
  t.Text = std::move(text);
  t.ImageUrl = std::move(image_url);
  t.HrefUrl = std::move(link);
  t.LongDuration = true;
  t.ButtonCaption = tools::Translate("toast_button");
  return t;
}

std::string BuildToastXml(const Toast& toast) {
  const std::string href = EscapeAttribute(toast.HrefUrl);
  std::string xml;
  xml += "<toast activationType=\"protocol\" launch=\"" + href + "\" duration=\"" +
         (toast.LongDuration ? "long" : "short") + "\">";
  xml += "<visual><binding template=\"ToastGeneric\">";
  xml += "<image placement=\"hero\" src=\"" + EscapeAttribute(toast.ImageLocalUrl) + "\"/>";
  xml += "<text>" + Cdata(toast.Text) + "</text>";
  xml += "</binding></visual>";
  xml += "<audio silent=\"true\"/>";
  xml += "<actions><action activationType=\"protocol\" content=\"" + EscapeAttribute(toast.ButtonCaption) +
         "\" arguments=\"" + href + "\"/></actions>";
  xml += "</toast>";
  return xml;
}

bool LooksLikePngOrJpeg(std::string_view b) {
  static constexpr std::string_view kPng("\x89PNG\r\n\x1a\n", 8);
  static constexpr std::string_view kJpeg("\xff\xd8\xff", 3);
  return b.starts_with(kPng) || b.starts_with(kJpeg);
}

}  // namespace nubrix::gui
