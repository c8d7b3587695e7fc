#include "platform/fs/path_safety.h"


namespace nubrix::pack {

bool EntryPathsIgnoreCase() { return true; }

std::string_view ForbiddenNameChars() {
  static constexpr char kChars[] =
      "<>\"|?*\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f"
      "\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f";
  return std::string_view(kChars, sizeof(kChars) - 1);
}

// MAX_PATH less the terminating NUL: many games and tools still cannot
// open anything longer, whatever the install folder.
size_t MaxEntryPathBytes() { return 259; }

std::string_view PlatformNameProblem(std::string_view e) { return WindowsNameProblem(e); }

}  // namespace nubrix::pack
