// The version an executable of the agent carries, readable from its file
// without running it: what(1)'s mark "@(#)", the program's name, a blank
// and the version, ended by a NUL (or a line's end, in a script). The
// self-updater reads it from a build it downloaded before applying it, and
// the reference service from a build it publishes; a build stamped with
// another version (the demo's and the tests' "next release") carries that
// version everywhere.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/build_info.h"
#include "base/error.h"

namespace nubrix::build_info {

inline constexpr std::string_view kVersionMark = "@(#)nubrix-agent ";

// The stamp of this build's version, as the executable holds it.
template <size_t N = kVersionMark.size() + kVersion.size() + 1>
constexpr std::array<char, N> MakeVersionStamp() {
  std::array<char, N> out{};
  size_t i = 0;
  for (char c : kVersionMark) out[i++] = c;
  for (char c : kVersion) out[i++] = c;
  out[i] = '\0';
  return out;
}

// A version: one to four numbers of at most nine digits, joined by dots.
bool ValidVersion(std::string_view version);
// Below zero, zero or above zero as `a` is older than, the same as or newer
// than `b`, number by number ("5.2.10" is newer than "5.2.9", "5.2" the
// same as "5.2.0"); nullopt when either is not a version.
std::optional<int> CompareVersions(std::string_view a, std::string_view b);

// Every version stamped in `bytes`, in order of appearance; a mark not
// followed by a version and its end is passed over.
std::vector<std::string> FindVersionStamps(std::string_view bytes);

// The version stamped in the file at `path`, read in pieces: the one
// version its stamps name. Errors: "no version stamp", "two version stamps
// (<a>, <b>)", files above `max_size` bytes "too large", or the read error.
Result<std::string> ReadVersionStamp(const std::string& path, int64_t max_size);

// What the signature of a published build covers: its version and the
// SHA-256 of its file (lower-case hexadecimal), so that a signature made
// for one build never vouches for another, older or newer.
std::string UpdateSignedText(std::string_view version, std::string_view sha256_hex);

}  // namespace nubrix::build_info
