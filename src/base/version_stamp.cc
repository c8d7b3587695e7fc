/*
 * Parses, compares and finds dotted versions, in memory or in a file. Parts does the one parse
 * that validity and comparison both rest on, and VersionAt applies it to the bytes after a mark.
 * ReadVersionStamp slides a window over the file and judges marks through the same VersionAt, so
 * it accepts a stamp by the same rules as FindVersionStamps.
 */
#include "base/version_stamp.h"

#include <cctype>
#include <fstream>

#include "base/u8path.h"

namespace nubrix::build_info {
namespace {

// Four numbers of nine digits and three dots: 39 characters.
constexpr size_t kMaxVersionLength = 4 * 9 + 3;
constexpr size_t kMaxParts = 4;
constexpr size_t kMaxDigits = 9;

std::optional<std::vector<long>> Parts(std::string_view v) {
  std::vector<long> out;
  size_t i = 0;
  while (true) {
    size_t start = i;
    long n = 0;
    while (i < v.size() && std::isdigit(static_cast<unsigned char>(v[i]))) n = n * 10 + (v[i++] - '0');
    // An empty number stops here, so "", "5..2" and "5." are refused, as is a fifth number.
    if (i == start || i - start > kMaxDigits || out.size() == kMaxParts) return std::nullopt;
    out.push_back(n);
    if (i == v.size()) return out;
    if (v[i] != '.') return std::nullopt;
    ++i;
  }
}

// The version right after a mark at `at`, when a NUL or a line's end
// ends it.
std::optional<std::string> VersionAt(std::string_view bytes, size_t at) {
  size_t begin = at + kVersionMark.size();
  // The length is explicit because the view would otherwise end at the NUL and match nothing.
  size_t end = bytes.find_first_of(std::string_view("\0\n", 2), begin);
  if (end == std::string_view::npos || end - begin > kMaxVersionLength) return std::nullopt;
  std::string_view v = bytes.substr(begin, end - begin);
  if (!ValidVersion(v)) return std::nullopt;
  return std::string(v);
}

}  // namespace

bool ValidVersion(std::string_view version) { return Parts(version).has_value(); }

std::optional<int> CompareVersions(std::string_view a, std::string_view b) {
  auto pa = Parts(a), pb = Parts(b);
  if (!pa || !pb) return std::nullopt;
  for (size_t i = 0; i < kMaxParts; ++i) {
    long x = i < pa->size() ? (*pa)[i] : 0;
    long y = i < pb->size() ? (*pb)[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

std::vector<std::string> FindVersionStamps(std::string_view bytes) {
  std::vector<std::string> out;
  for (size_t at = bytes.find(kVersionMark); at != std::string_view::npos; at = bytes.find(kVersionMark, at + 1)) {
    if (auto v = VersionAt(bytes, at)) out.push_back(*v);
  }
  return out;
}

Result<std::string> ReadVersionStamp(const std::string& path, int64_t max_size) {
  std::ifstream in(tools::U8Path(path), std::ios::binary);
  if (!in) return Error("open " + path + ": cannot read");
  // Pieces overlap by a whole stamp, so one cut by a piece's end is seen
  // whole in the next.
  constexpr size_t kPiece = 1 << 20;
  // A mark, the longest version and its end: a mark before `limit` has room for all three in the
  // window.
  const size_t keep = kVersionMark.size() + kMaxVersionLength + 1;
  std::string window;
  std::vector<char> buf(kPiece);
  std::string found;
  int64_t total = 0;
  while (true) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    const auto n = static_cast<size_t>(in.gcount());
    total += static_cast<int64_t>(n);
    if (total > max_size) return Error("too large");
    window.append(buf.data(), n);
    // A short read puts the stream in a failed state, so the last piece is recognised even when it
    // holds bytes.
    const bool last = n == 0 || !in;
    // A mark is judged once its stamp is whole in the window, or at the end.
    const size_t limit = last ? window.size() : (window.size() > keep ? window.size() - keep : 0);
    for (size_t at = window.find(kVersionMark); at != std::string::npos && at < limit;
         at = window.find(kVersionMark, at + 1)) {
      if (auto v = VersionAt(window, at)) {
        // Stamps are compared as text: "5.2" and "5.2.0" are two versions here, though
        // CompareVersions calls them equal.
        if (found.empty()) {
          found = *v;
        } else if (*v != found) {
          return Error("two version stamps (" + found + ", " + *v + ")");
        }
      }
    }
    if (last) break;
    // Marks before `limit` are already judged; the tail of at most `keep` bytes waits for the next
    // piece.
    window.erase(0, limit);
  }
  // A read error ends the loop just as the file's end does; bad() tells them apart.
  if (in.bad()) return Error("read " + path + ": failed");
  if (found.empty()) return Error("no version stamp");
  return found;
}

std::string UpdateSignedText(std::string_view version, std::string_view sha256_hex) {
  std::string hex(sha256_hex);
  for (char& c : hex) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return "nubrix-agent update\nversion " + std::string(version) + "\nsha256 " + hex + "\n";
}

}  // namespace nubrix::build_info
