/*
 * Answers the play page and the JSON endpoints its script calls: games found on disk, the agent's
 * replies, commands for the agent and an account link. Handle picks the endpoint by path; they
 * keep no state between requests and work on the service's WebSocket hub and auth state. A command
 * is built into a frame and pushed to "/ws", and its outcome comes back later through the replies
 * the page polls for.
 */
#include "site_handler.h"

#include <openssl/rand.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <set>

#include "remote_control.h"
#include "service.h"

namespace nubrix::devservice {
namespace {

using Json = nlohmann::ordered_json;

// Commands the website's buttons send; anything else is the admin API's.
const std::set<std::string> kPageCommands = {"get_info", "get_version", "play", "pause", "check", "cancel_check",
                                             "update", "cancel_update", "stop", "remove", "open_location"};

// 1,048,576 bytes; a larger file is skipped before it is read.
constexpr std::uintmax_t kMaxDescriptorBytes = 1 << 20;
constexpr const char* kPageHeader = "X-Nubrix-Page";

// The page's script tests "ok" and shows "error", so each refusal from the page API keeps this
// shape.
Response Fail(int status, const std::string& text) { return Response::Json(status, {{"ok", false}, {"error", text}}); }

// The whole name must be a number from 1 to 65535: "730" gives 730, "730x" leaves text over,
// "70000" overflows uint16_t, and "0" is refused.
std::optional<uint16_t> ParsePid(const std::string& name) {
  uint16_t pid = 0;
  auto [p, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (ec != std::errc() || p != name.data() + name.size() || pid == 0) return std::nullopt;
  return pid;
}

// A descriptor's title in the page's language, else English, else any.
std::string TitleOf(const Json& descriptor) {
  // Looking up a missing key with [] on a const object is undefined, so contains comes first.
  const Json* titles = descriptor.contains("titles") ? &descriptor["titles"] : nullptr;
  if (!titles || !titles->is_object() || titles->empty()) return "";
  if (titles->contains("en_US") && (*titles)["en_US"].is_string()) return (*titles)["en_US"].get<std::string>();
  // ordered_json keeps the file's order, so this finds the first string title as written.
  for (const auto& [k, v] : titles->items()) {
    if (v.is_string()) return v.get<std::string>();
  }
  return "";
}

}  // namespace

// Service::HandleAdmin routes by this too, so a prefix added here takes those paths away from the
// admin API. "/accesspoint/x" is served, "/accesspointx" is not.
bool SiteHandler::Serves(const std::string& path) {
  return path == "/" || path == "/accesspoint" || path.starts_with("/accesspoint/") || path.starts_with("/site/");
}

Response SiteHandler::Handle(const Request& req, std::stop_token) {
  const std::string& p = req.path;
  if (!Serves(p)) return Response::Text(404, "not found\n");
  if (p == "/site/games") return Games();
  if (p == "/site/replies") return Replies(req);
  if (p == "/site/command") return Command(req);
  if (p == "/site/link") return Link();
  // Must come after the known endpoints and before the page, since the script parses each answer
  // as JSON and could not read HTML.
  if (p.starts_with("/site/")) return Fail(404, "no such page API " + p);
  if (req.method != "GET" && req.method != "HEAD") return Response::Text(405, "use GET\n");
  Response r;
  r.body = SitePage();
  r.SetHeader("Content-Type", "text/html; charset=utf-8");
  r.SetHeader("Cache-Control", "no-store");
  r.head_only = req.method == "HEAD";
  return r;
}

Response SiteHandler::Games() const {
  // Every <pid>/<branch>/<os>-<arch>.json that reads as a descriptor; build
  // folders beside them hold patch descriptions, which have no titles.
  std::map<uint16_t, Json> games;
  // With an error code, a folder that cannot be opened gives an empty loop instead of an
  // exception.
  std::error_code ec;
  namespace fs = std::filesystem;
  if (!distr_folder_.empty()) {
    for (const auto& pid_dir : fs::directory_iterator(distr_folder_, ec)) {
      auto pid = ParsePid(pid_dir.path().filename().string());
      if (!pid || !pid_dir.is_directory(ec)) continue;
      for (const auto& sub : fs::directory_iterator(pid_dir.path(), ec)) {
        if (!sub.is_directory(ec)) continue;
        for (const auto& f : fs::directory_iterator(sub.path(), ec)) {
          const std::string name = f.path().filename().string();
          if (!name.ends_with(".json") || name.ends_with("-patch.json") || !f.is_regular_file(ec)) continue;
          // A failed file_size returns the largest value and sets ec, so such a file is skipped as
          // well.
          if (f.file_size(ec) > kMaxDescriptorBytes || ec) continue;
          std::ifstream in(f.path(), std::ios::binary);
          // With exceptions off, broken JSON gives a discarded value, which is not an object.
          Json d = Json::parse(in, nullptr, false);
          if (!d.is_object()) continue;
          std::string title = TitleOf(d);
          if (title.empty()) continue;
          // Creates a null entry on first use, which the next line fills. It comes after the title
          // check, so a pid without a titled descriptor is not listed.
          Json& g = games[*pid];
          if (g.is_null()) g = {{"pid", *pid}, {"title", title}, {"branches", Json::array()}};
          // Drops the five characters of ".json": 12/pr/linux-amd64.json adds "pr/linux-amd64" to
          // game 12.
          g["branches"].push_back(sub.path().filename().string() + "/" + name.substr(0, name.size() - 5));
        }
      }
    }
  }
  Json list = Json::array();
  for (auto& [pid, g] : games) list.push_back(g);
  return Response::Json(200, {{"ok", true}, {"games", list}});
}

Response SiteHandler::Replies(const Request& req) const {
  uint64_t after = 0;
  // A missing or unreadable number leaves 0.
  if (auto v = req.Query("after")) std::from_chars(v->data(), v->data() + v->size(), after);
  bool connected = false;
  for (const auto& s : service_.ws().Sessions()) connected = connected || s.path == "/ws";
  return Response::Json(200,
                        {{"ok", true}, {"connected", connected}, {"replies", RemoteReplies(service_.ws(), "/ws", after)}});
}

Response SiteHandler::Command(const Request& req) {
  if (req.method != "POST") return Fail(405, "use POST");
  // Only the page itself sends commands: a custom header makes a browser ask
  // first for another site's page, which the service never allows, so a page
  // elsewhere cannot remote-control the player's agent through it.
  if (req.Header(kPageHeader) != "1") {
    return Fail(403, std::string("commands come from the play page (") + kPageHeader + ": 1)");
  }
  Json j = Json::parse(req.body, nullptr, false);
  // The type is checked before get, which would throw here, outside the try block.
  if (!j.is_object() || !j.contains("action") || !j["action"].is_string() ||
      !kPageCommands.contains(j["action"].get<std::string>())) {
    return Fail(400, "want {action, id, data} with one of the website's commands");
  }
  std::string error;
  std::optional<Json> frame;
  // An "id" that is not a number makes value() throw, which is answered with 400.
  try {
    // The page never picks the frame's shape or the session: only the command.
    Json cmd = {{"action", j["action"]}, {"id", j.value("id", 0)}};
    if (j.contains("data")) cmd["data"] = j["data"];
    if (j.contains("encrypt_sid")) cmd["encrypt_sid"] = j["encrypt_sid"];
    frame = BuildRemoteCommand(cmd, service_.auth(), &error);
  } catch (const Json::exception& e) {
    return Fail(400, e.what());
  }
  if (!frame) return Fail(409, error);
  WsMessage m;
  m.data = DumpJson(*frame);
  // Session 0 means every session on "/ws". A result of 0 means none was open, which the page
  // shows as waiting for the agent.
  int sent = service_.ws().Push("/ws", 0, std::move(m));
  return Response::Json(200, {{"ok", true}, {"delivered", sent}});
}

Response SiteHandler::Link() {
  // A fresh token each time, as the website makes one per click; the
  // reference service checks the account, not the token.
  unsigned char token[32];
  // Anything but 1 means the buffer holds no usable random bytes.
  if (RAND_bytes(token, sizeof token) != 1) return Fail(500, "no random bytes");
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  // High half first, so 0xa7 becomes "a7" and 32 bytes become 64 digits.
  for (unsigned char c : token) {
    hex += kHex[c >> 4];
    hex += kHex[c & 15];
  }
  // Added before the link is handed out, so the account is known by the time the link is used.
  service_.auth().AddAccount({kSiteAccountUid, kSiteAccountName, true});
  return Response::Json(200, {{"ok", true},
                              {"uid", kSiteAccountUid},
                              {"user_name", kSiteAccountName},
                              {"uri", "nubrix:link:" + std::to_string(kSiteAccountUid) + ":" + hex}});
}

}  // namespace nubrix::devservice
