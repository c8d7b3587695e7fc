#include "platform/shell.h"

#include <algorithm>
#include <cctype>

#include "base/gofmt.h"

namespace nubrix::platform {

Error ShellResultError(intptr_t v) {
  switch (v) {
    case 2: return Error("The specified file was not found");
    case 3: return Error("The specified path was not found");
    case 5: return Error("The operating system denied access to the specified file");
    case 8: return Error("There was not enough memory to complete the operation");
    case 11: return Error("The .exe file is invalid (non-Win32 .exe or error in .exe image)");
    case 26: return Error("A sharing violation occurred");
    case 27: return Error("The file name association is incomplete or invalid");
    case 28: return Error("The DDE transaction could not be completed because the request timed out");
    case 29: return Error("The DDE transaction failed");
    case 30:
      return Error(
          "The DDE transaction could not be completed because other DDE transactions were being processed");
    case 31: return Error("There is no application associated with the given file name extension");
    case 32: return Error("The specified DLL was not found");
    default: break;
  }
  if (v > 0 && v < 32) return Errorf("Unknown error occurred with error code %v", static_cast<int64_t>(v));
  return {};
}

bool IsWebUrl(const std::string& url) {
  std::string lower = url.substr(0, 8);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  bool http = lower.rfind("http://", 0) == 0 && url.size() > 7;
  bool https = lower.rfind("https://", 0) == 0 && url.size() > 8;
  if (!http && !https) return false;
  // Control characters and blanks never belong to a URL and could confuse
  // the program that receives it.
  return std::none_of(url.begin(), url.end(),
                      [](unsigned char c) { return c <= 0x20 || c == 0x7f; });
}

}  // namespace nubrix::platform
