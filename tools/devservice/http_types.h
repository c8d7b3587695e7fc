// Plain request/response records shared by the server core and the
// handlers. Handlers never see Asio or Beast: they turn a Request into a
// Response, and the core puts it on the wire (with any fault injected).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace nubrix::devservice {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method;
  std::string target;  // as received, query included
  std::string path;    // target up to '?', still percent-encoded
  std::string query;   // after '?', without it
  HeaderList headers;
  std::string body;
  // Set by a fault knob: serve whole files with 200 whatever Range says.
  bool ignore_range = false;

  // First header of that name (case-insensitive); "" when absent.
  std::string Header(std::string_view name) const;
  // Percent-decoded value of a query parameter; nullopt when absent.
  std::optional<std::string> Query(std::string_view key) const;
};

// A part of a file on disk, streamed without loading it.
struct FileSlice {
  std::string path;
  uint64_t offset = 0;
  uint64_t length = 0;
};

struct Response {
  int status = 200;
  HeaderList headers;
  std::string body;
  std::optional<FileSlice> file;  // sent instead of `body` when set
  bool head_only = false;         // HEAD: announce the length, send no body
  int delay_ms = 0;               // wait this long before the head goes out

  void SetHeader(std::string name, std::string value);
  uint64_t BodySize() const { return file ? file->length : body.size(); }

  static Response Text(int status, std::string text);
  static Response Json(int status, const nlohmann::ordered_json& value);
};

// JSON text that survives bytes which are not UTF-8 (request bodies).
std::string DumpJson(const nlohmann::ordered_json& value, int indent = -1);

// `plus_as_space` for query strings (form encoding), not for paths.
std::string PercentDecode(std::string_view s, bool plus_as_space = false);
// Case-insensitive ASCII comparison.
bool EqualsIgnoreCase(std::string_view a, std::string_view b);

}  // namespace nubrix::devservice
