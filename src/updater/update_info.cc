/*
 * Parses the published update description and builds the strings the update steps share: server
 * addresses, executable names and relaunch arguments. The functions keep no state and touch
 * neither network nor disk. TemporaryName and MainName are inverses, which lets the downloaded
 * copy find the executable it must replace from its own path alone.
 */
#include "updater/update_info.h"

#include <cctype>

#include <nlohmann/json.hpp>

#include "base/gofmt.h"
#include "tools/json_read.h"

namespace nubrix::updater {

namespace {

constexpr std::string_view kTemporaryMark = "-update";

// Unreserved characters stay, everything else (the slash included) is %XX.
std::string EscapePathElement(std::string_view text) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  // The unsigned type matters: a byte above 127 in a signed char would be negative and index
  // outside kDigits. A slash, 0x2F, gives digits 2 and 15, so "a/b" becomes "a%2Fb".
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kDigits[c >> 4];
      out += kDigits[c & 15];
    }
  }
  // "." and ".." are path steps even when nothing in them is escaped.
  if (out == "." || out == "..") {
    std::string dots;
    for (size_t i = 0; i < out.size(); ++i) dots += "%2E";
    return dots;
  }
  return out;
}

}  // namespace

Result<Info> DecodeInfo(std::string_view body) {
  auto [j, err] = tools::ParseJson(body);
  if (err) return err;
  if (!j.is_object()) return Error("update info is not a JSON object");
  // Members are read in turn and the first error ends the read, so a partly filled Info is never
  // returned.
  Info info;
  if (Error e = tools::ReadJsonString(j, "id", info.Id)) return e;
  if (Error e = tools::ReadJsonString(j, "hash", info.Hash)) return e;
  if (Error e = tools::ReadJsonString(j, "version", info.Version)) return e;
  if (Error e = tools::ReadJsonString(j, "sig", info.Sig)) return e;
  return info;
}

std::string InfoUrl(std::string_view update_url, std::string_view branch, std::string_view os,
                    std::string_view arch, int64_t unix_seconds) {
  // The seconds make the address differ between checks, so a cache keyed on the full address does
  // not answer with an older file.
  return Sprintf("%s/%s/%s-%s.json?r=%d", update_url, EscapePathElement(branch), os, arch, unix_seconds);
}

std::string ExecutableUrl(std::string_view update_url, std::string_view id, std::string_view os,
                          std::string_view arch) {
  return Sprintf("%s/%s/%s-%s", update_url, EscapePathElement(id), os, arch);
}

Result<std::string> TemporaryName(std::string_view executable, std::string_view suffix) {
  // An empty suffix matches every path, so the size test is what rejects an empty path then; with
  // ".exe" it rejects a bare ".exe".
  if (executable.size() <= suffix.size() || !executable.ends_with(suffix)) return Error("invalid name");
  std::string_view stem = executable.substr(0, executable.size() - suffix.size());
  if (stem.ends_with('/') || stem.ends_with('\\')) return Error("invalid name");
  return std::string(stem) + std::string(kTemporaryMark) + std::string(suffix);
}

Result<std::string> MainName(std::string_view temporary, std::string_view suffix) {
  // For "agent-update.exe" the ending is "-update.exe"; cutting its 11 characters leaves "agent",
  // and the suffix makes it "agent.exe".
  std::string ending = std::string(kTemporaryMark) + std::string(suffix);
  if (temporary.size() <= ending.size() || !temporary.ends_with(ending)) return Error("invalid name");
  std::string_view stem = temporary.substr(0, temporary.size() - ending.size());
  if (stem.ends_with('/') || stem.ends_with('\\')) return Error("invalid name");
  return std::string(stem) + std::string(suffix);
}

std::vector<std::string> PassOnArguments(const std::vector<std::string>& own_args, std::string_view mode) {
  std::vector<std::string> out;
  for (const std::string& a : own_args) {
    // Dropping the earlier mode leaves one: "--update=apply" among the arguments is replaced by
    // "--update=clear" at the end.
    if (!a.starts_with("--update=")) out.push_back(a);
  }
  out.push_back("--update=" + std::string(mode));
  return out;
}

}  // namespace nubrix::updater
