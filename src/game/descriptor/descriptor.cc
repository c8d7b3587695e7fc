/*
 * Converts a game's launch and install settings between DistributiveConfig and JSON. Text from a
 * file or an HTTP response ends up in ParseDistributionConfig, which turns the JSON library's
 * exceptions into an Error. ToJson writes the same keys the parser reads, and Save stores that
 * text. ConfigClean stands apart and deletes config files below a game folder.
 */
#include "game/descriptor/descriptor.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "base/sys_error.h"
#include "game/descriptor/game_files.h"
#include "log/log.h"
#include "base/json_depth.h"

namespace nubrix::game {
namespace {

using ojson = nlohmann::ordered_json;
using json = nlohmann::json;

// An absent list is written as null and an empty one as [], so the parser can tell them apart when
// reading back.
template <class T>
ojson OptList(const std::optional<T>& v) {
  if (!v) return nullptr;
  return ojson(*v);
}

ojson ExecJson(const ExecutableConfig& e) {
  ojson j;
  j["path"] = e.path;
  j["arguments"] = OptList(e.arguments);
  j["elevate"] = e.elevate;
  return j;
}

// A missing key, a null value and a parent that is not an object all give nullptr, so callers
// leave their defaults alone. The result points into `obj` and lives no longer than it.
const json* Find(const json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return nullptr;
  return &*it;
}

// In this and the next getters, get throws when the value has another type, so they belong inside
// the parser's try block.
void GetStr(const json& obj, const char* key, std::string& out) {
  if (auto* v = Find(obj, key)) out = v->get<std::string>();
}
void GetBool(const json& obj, const char* key, bool& out) {
  if (auto* v = Find(obj, key)) out = v->get<bool>();
}
void GetList(const json& obj, const char* key, std::optional<std::vector<std::string>>& out) {
  if (auto* v = Find(obj, key)) out = v->get<std::vector<std::string>>();
}
void GetExec(const json& obj, const char* key, ExecutableConfig& out) {
  const json* v = Find(obj, key);
  if (!v) return;
  GetStr(*v, "path", out.path);
  GetList(*v, "arguments", out.arguments);
  GetBool(*v, "elevate", out.elevate);
}

}  // namespace

std::string DistributiveConfig::ToJson() const {
  // The ordered JSON type keeps insertion order, so the order of these assignments is the order of
  // keys in the output.
  ojson j;
  j["pid"] = pid;
  j["titles"] = titles ? ojson(*titles) : ojson(nullptr);  // std::map keeps byte order
  if (launch) {
    ojson arr = ojson::array();
    for (const LaunchConfig& l : *launch) {
      ojson o;
      o["label"] = l.label;
      o["default"] = l.default_;
      o["regions"] = OptList(l.regions);
      o["locales"] = OptList(l.locales);
      o["pre"] = ExecJson(l.pre);
      o["main"] = ExecJson(l.main);
      o["track"] = ojson{{"method", l.track.method}, {"path", l.track.path}};
      o["post"] = ExecJson(l.post);
      o["setup-copy"] = l.setup_copy;
      o["setup-copy-locale"] = l.setup_copy_locale;
      o["setup-fail-back-locale"] = l.setup_fail_back_locale;
      arr.push_back(std::move(o));
    }
    j["launch"] = std::move(arr);
  } else {
    j["launch"] = nullptr;
  }
  j["install"] = ojson{{"id", install.id}, {"directory", install.directory}};
  // Indent -1 gives a single line. With the replace handler, invalid UTF-8 in a path or title
  // becomes U+FFFD, where the default handler would throw.
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

Error DistributiveConfig::Save(const std::string& path) const { return WriteGameFile(path, ToJson()); }

Result<DistributiveConfig> ParseDistributionConfig(std::string_view text) {
  if (Error err = CheckJsonDepth(text)) return err;
  try {
    // The first JSON value; anything after it is not read.
    std::istringstream in{std::string(text)};
    json j;
    in >> j;
    DistributiveConfig c;
    if (auto* v = Find(j, "pid")) {
      // The range is tested on the wide type because get<uint16_t> narrows silently: 65536 would
      // become 0. A negative or fractional number is not unsigned and fails first.
      if (!v->is_number_unsigned() || v->get<uint64_t>() > 65535) {
        return Error("json: cannot unmarshal pid into uint16");
      }
      c.pid = v->get<uint16_t>();
    }
    if (auto* v = Find(j, "titles")) c.titles = v->get<std::map<std::string, std::string>>();
    if (auto* v = Find(j, "launch")) {
      std::vector<LaunchConfig> list;
      for (const json& o : *v) {
        LaunchConfig l;
        GetStr(o, "label", l.label);
        GetBool(o, "default", l.default_);
        GetList(o, "regions", l.regions);
        GetList(o, "locales", l.locales);
        GetExec(o, "pre", l.pre);
        GetExec(o, "main", l.main);
        if (auto* t = Find(o, "track")) {
          GetStr(*t, "method", l.track.method);
          GetStr(*t, "path", l.track.path);
        }
        GetExec(o, "post", l.post);
        GetStr(o, "setup-copy", l.setup_copy);
        GetStr(o, "setup-copy-locale", l.setup_copy_locale);
        GetStr(o, "setup-fail-back-locale", l.setup_fail_back_locale);
        list.push_back(std::move(l));
      }
      // Set even for an empty array, so "launch": [] stays distinct from null or a missing key.
      c.launch = std::move(list);
    }
    if (auto* v = Find(j, "install")) {
      GetStr(*v, "id", c.install.id);
      GetStr(*v, "directory", c.install.directory);
    }
    return c;
  } catch (const std::exception& e) {
    return Error(std::string("json: ") + e.what());
  }
}

Result<DistributiveConfig> LoadDistributionConfig(const std::string& path) {
  auto [text, err] = ReadGameFile(path);
  if (err) return err;
  return ParseDistributionConfig(text);
}

Result<DistributiveConfig> DownloadDistributionConfig(net::HttpClient& http, const std::string& url,
                                                      std::stop_token st) {
  auto [resp, err] = http.Get(url, st);
  if (err) return err;
  // Every status but 200 gives this same error, a 500 as well as a 404.
  if (resp.status != 200) return Error("not found");
  std::string text;
  std::vector<uint8_t> buf(64 << 10);
  for (;;) {
    auto [n, rerr] = resp.body->Read(buf);
    if (rerr) return rerr;
    if (n == 0) break;
    text.append(reinterpret_cast<const char*>(buf.data()), n);
    // Tested after the append, so the text can pass the limit by up to one 64 KiB read before it
    // is refused; exactly 16 MiB is still accepted.
    if (text.size() > (16u << 20)) return Error("body too large");
  }
  return ParseDistributionConfig(text);
}

// Best effort: failures are at most logged, the caller hears of none, and the second file is tried
// whatever happened to the first.
void ConfigClean(const std::string& location) {
  // A file (or folder) that is not there is what this wants, not a
  // failure: every check of a game that was never launched meets it.
  if (Error err = RemoveGameFile(location, "nbrx-cfg/config.json")) {
    if (IsNotFound(err)) {
      log::Debug("Fail remove config: %v", err);
    } else {
      log::Error("Fail remove config: %v", err);
    }
  }
  (void)RemoveGameFile(location, "nbrx-cfg/cfg.json");  // an older file; usually long gone
}

}  // namespace nubrix::game
