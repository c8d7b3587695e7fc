/*
 * Decides whether an entry path may name a file below an install folder, and joins accepted ones
 * to that folder. CheckEntryPath works on the text alone; ResolveInstallPath runs it first and
 * only then looks at the disk for links. What differs between systems comes in through
 * ForbiddenNameChars, MaxEntryPathBytes, PlatformNameProblem and EntryPathsIgnoreCase.
 */
#include "platform/fs/path_safety.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include "base/ascii.h"
#include "base/gofmt.h"
#include "base/sys_error.h"
#include "base/u8path.h"

namespace nubrix::pack {

namespace {

// The results are views into `path` and live no longer than its text. The loop runs one step past
// the end to push the last element: "a/b\c" gives a, b and c, while "a/" gives a and an empty
// element, which CheckEntryPath refuses.
std::vector<std::string_view> Elements(std::string_view path) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/' || path[i] == '\\') {
      out.push_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

bool OnlyDotsAndSpaces(std::string_view e) { return e.find_first_not_of(". ") == std::string_view::npos; }

Error Unsafe(std::string_view path, std::string_view why) {
  return Errorf("unsafe path %q: %s", std::string(path), std::string(why));
}

}  // namespace

std::string_view WindowsNameProblem(std::string_view e) {
  if (!e.empty() && (e.back() == '.' || e.back() == ' ')) return "name ends in a dot or a space";
  // A device name stays one with any extension and trailing spaces
  // ("aux.txt", "NUL .log").
  std::string_view stem = e.substr(0, e.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  static constexpr std::string_view kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (std::string_view d : kDevices) {
    if (EqualFold(stem, d)) return "reserved device name";
  }
  // A port name needs one digit after its three letters: "com1.txt" has the stem "com1" and is
  // refused, "COM" and "COM10" pass. The superscripts take two bytes each, so the stem's length
  // cannot be pinned to 4.
  if (stem.size() < 4 || !(EqualFold(stem.substr(0, 3), "COM") || EqualFold(stem.substr(0, 3), "LPT"))) return {};
  std::string_view n = stem.substr(3);
  // COM0 to COM9, and COM with a superscript 1, 2 or 3 (in UTF-8).
  if (n.size() == 1 && n[0] >= '0' && n[0] <= '9') return "reserved device name";
  if (n == "\u00b9" || n == "\u00b2" || n == "\u00b3") return "reserved device name";
  return {};
}

std::string SlashPath(std::string_view path) {
  std::string p(path);
  std::replace(p.begin(), p.end(), '\\', '/');
  return p;
}

std::string BackslashPath(std::string_view path) {
  std::string p(path);
  std::replace(p.begin(), p.end(), '/', '\\');
  return p;
}

std::string EntryPathKey(std::string_view path) {
  return SlashPath(EntryPathsIgnoreCase() ? AsciiLower(path) : std::string(path));
}

Error CheckEntryPath(std::string_view path) {
  if (path.empty()) return Unsafe(path, "empty");
  if (path.find('\0') != std::string_view::npos) return Unsafe(path, "contains NUL");
  if (path.front() == '/' || path.front() == '\\') return Unsafe(path, "absolute");
  if (path.find(':') != std::string_view::npos) return Unsafe(path, "drive letter or stream name");
  if (path.find_first_of(ForbiddenNameChars()) != std::string_view::npos) {
    return Unsafe(path, "character not allowed in a file name");
  }
  if (path.size() > MaxEntryPathBytes()) return Unsafe(path, Sprintf("longer than %d bytes", MaxEntryPathBytes()));
  for (std::string_view e : Elements(path)) {
    // Tested before the dots, since OnlyDotsAndSpaces is true for an empty element as well.
    if (e.empty()) return Unsafe(path, "empty element");
    if (OnlyDotsAndSpaces(e)) return Unsafe(path, "dot element");
    if (e.size() > kMaxElementBytes) return Unsafe(path, Sprintf("element longer than %d bytes", kMaxElementBytes));
    std::string_view why = PlatformNameProblem(e);
    if (!why.empty()) return Unsafe(path, why);
  }
  return {};
}

Result<std::filesystem::path> ResolveInstallPath(const std::filesystem::path& root, std::string_view path) {
  if (Error err = CheckEntryPath(path)) return err;
  std::filesystem::path p = root;
  for (std::string_view e : Elements(path)) {
    p /= tools::U8Path(e);
    std::error_code ec;
    auto st = std::filesystem::symlink_status(p, ec);
    // Libraries differ on whether a missing name also sets the error code, so not_found is tested
    // both here and below.
    if (ec) {
      if (st.type() == std::filesystem::file_type::not_found) break;  // nothing further exists
      return MakeSysError("stat", tools::PathString(p), ec);
    }
    if (st.type() == std::filesystem::file_type::not_found) break;
    if (std::filesystem::is_symlink(st)) return Unsafe(path, "passes through a symbolic link");
  }
  // `p` may have stopped at the first missing element, so the full path is joined again from
  // `root`.
  std::filesystem::path out = root;
  for (std::string_view e : Elements(path)) out /= tools::U8Path(e);
  return out;
}

}  // namespace nubrix::pack
