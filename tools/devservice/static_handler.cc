/*
 * Answers GET and HEAD with files below a folder. The path after the mount is decoded, checked
 * element by element and joined to the folder, and the response then names a slice of the file
 * instead of holding its bytes. DecideRange settles whether that is the whole file, a part or
 * nothing.
 */
#include "static_handler.h"

#include <sys/stat.h>

#include "range.h"

namespace nubrix::devservice {
namespace {

// The request path below the mount as a relative path, or "" when it could
// step outside the folder (".." or "." elements, NUL, backslashes).
std::string SafeRelative(std::string_view rest) {
  // Decoded before it is split, so "%2e%2e" is refused like "..".
  std::string decoded = PercentDecode(rest);
  std::string out;
  size_t pos = 0;
  while (pos <= decoded.size()) {
    size_t slash = decoded.find('/', pos);
    if (slash == std::string::npos) slash = decoded.size();
    std::string_view elem(decoded.data() + pos, slash - pos);
    pos = slash + 1;
    // Doubled and trailing slashes vanish: "a//b/" becomes "a/b".
    if (elem.empty()) continue;
    if (elem == "." || elem == ".." || elem.find('\0') != std::string_view::npos ||
        elem.find('\\') != std::string_view::npos) {
      return {};
    }
    if (!out.empty()) out += '/';
    out += elem;
  }
  return out;
}

}  // namespace

StaticHandler::StaticHandler(std::string mount, std::string folder)
    : mount_(std::move(mount)), folder_(std::move(folder)) {}

Response StaticHandler::Handle(const Request& req, std::stop_token) {
  if (req.method != "GET" && req.method != "HEAD") {
    Response r = Response::Text(405, "method not allowed\n");
    r.SetHeader("Allow", "GET, HEAD");
    return r;
  }
  // substr throws when it starts past the end, so "/distr" under the mount "/distr/" is cut to an
  // empty rest and gets 404.
  std::string_view rest = std::string_view(req.path).substr(std::min(mount_.size(), req.path.size()));
  std::string rel = SafeRelative(rest);
  if (rel.empty()) return Response::Text(404, "not found\n");
  std::string full = folder_ + "/" + rel;
  struct stat st {};
  if (::stat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return Response::Text(404, "not found\n");
  uint64_t size = static_cast<uint64_t>(st.st_size);

  Response r;
  r.head_only = req.method == "HEAD";
  r.SetHeader("Content-Type", "application/octet-stream");
  r.SetHeader("Accept-Ranges", "bytes");
  RangeDecision d;
  if (!req.ignore_range) d = DecideRange(req.Header("Range"), size);
  switch (d.kind) {
    case RangeDecision::kWhole:
      r.status = 200;
      r.file = FileSlice{full, 0, size};
      break;
    case RangeDecision::kPartial:
      r.status = 206;
      // Both ends are inclusive: 100 to 199 is 100 bytes.
      r.file = FileSlice{full, d.first, d.last - d.first + 1};
      r.SetHeader("Content-Range",
                  "bytes " + std::to_string(d.first) + "-" + std::to_string(d.last) + "/" + std::to_string(size));
      break;
    case RangeDecision::kUnsatisfiable:
      r.status = 416;
      // Tells the client the real size, so it can ask for a range that exists.
      r.SetHeader("Content-Range", "bytes */" + std::to_string(size));
      break;
  }
  return r;
}

}  // namespace nubrix::devservice
