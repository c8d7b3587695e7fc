/*
 * Looks for games in four places in turn: the games registry key, the games folder, a second
 * registry key and the desktop shortcuts. Each place yields candidate folders; those that
 * examineDir accepts are published one by one, and a closing message follows unless the search was
 * stopped. A folder is judged by its own descriptor, or by a launch-point file when none can be
 * loaded, and compared with the service's descriptor. Searches run on threads owned by Discovery
 * and read its env_, so its destructor waits for them.
 */
#include "game/discovery/discovery.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <vector>

#include "base/gofmt.h"
#include "base/u8path.h"
#include "game/descriptor/descriptor.h"
#include "game/descriptor/game_config.h"
#include "game/registry/game_registry.h"
#include "game/discovery/topics.h"
#include "log/log.h"
#include "pack/content/content_downloader.h"
#include "pack/content/content_match.h"
#include "platform/registry/registry.h"
#include "platform/shortcut.h"

namespace nubrix::game {
namespace {

namespace fs = std::filesystem;
using platform::RegistryRoot;
using tools::PathString;
using tools::U8Path;

// The most access-point values read; the earlier program never kept more.
constexpr int kMaxApValues = 1000;

// Accepts one to five decimal digits up to 65535. from_chars takes no sign or leading blank for an
// unsigned value, and the end test refuses trailing text, so "42a" and "70000" both fail. `pid` is
// written on success only.
bool ParsePid(const std::string& text, uint16_t* pid) {
  if (text.empty() || text.size() > 5) return false;
  uint32_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v > 65535) return false;
  *pid = static_cast<uint16_t>(v);
  return true;
}

// Unset callbacks count as empty strings and a missing HTTP client is an error, but `clock` is
// used without a test and must be set.
Result<DistributiveConfig> Download(uint16_t pid, const DiscoveryEnv& env, std::stop_token st) {
  if (!env.http) return Error("no HTTP client");
  std::string url = DescriptorUrl(env.download_base_url ? env.download_base_url() : "", pid,
                                  env.branch ? env.branch() : "", env.os_id, env.arch_id,
                                  env.clock->UnixSeconds());
  return DownloadDistributionConfig(*env.http, url, st);
}

// Whether `location` lies below the games folder, links resolved: only
// there may a folder be taken for an installed game on its descriptor's
// word.
bool InGamesDir(const std::string& location, const DiscoveryEnv& env) {
  const std::string games = env.games_dir ? env.games_dir() : "";
  if (games.empty()) return false;
  std::error_code ec;
  // weakly_canonical accepts a path whose tail does not exist. An error counts as outside the
  // games folder, which leads to the stricter file check in examineDir.
  const fs::path dir = fs::weakly_canonical(U8Path(location), ec);
  if (ec) return false;
  const fs::path base = fs::weakly_canonical(U8Path(games), ec);
  if (ec) return false;
  auto d = dir.begin();
  // Whole path elements are compared, not characters, so "/games2/x" is not taken to be below
  // "/games".
  for (auto b = base.begin(); b != base.end(); ++b, ++d) {
    if (b->empty()) continue;  // the trailing separator of "/a/b/"
    if (d == dir.end() || *d != *b) return false;
  }
  // Something must remain after the common part: "/games" itself is not below "/games".
  return d != dir.end();
}

// The folder's files against the manifest of build `id`: no error when
// every one is intact.
Error CheckBuildFiles(const std::string& location, uint16_t pid, const std::string& id, const DiscoveryEnv& env,
                      std::stop_token st) {
  if (!env.http) return Error("no HTTP client");
  const std::string url = Sprintf("%s/%d/%s/%s-%s.meta", env.download_base_url ? env.download_base_url() : "",
                                  pid, id, env.os_id, env.arch_id);
  pack::Meta meta;
  // A manifest that cannot be fetched is an error like a damaged file, so the caller treats a
  // folder it could not verify the same as one that fails the comparison.
  if (Error err = pack::DownloadValidMeta(*env.http, st, url, &meta)) return err;
  auto [root, oerr] = pack::SafeDir::Open(location);
  if (oerr) return oerr;
  return pack::MatchAll(root, meta, st);
}

// Strips double quotes, then white space, from both ends.
std::string TrimApValue(std::string v) {
  // The order matters: quotes around blanks lose both, but in a value with blanks outside the
  // quotes the first pass stops at the blank and the quotes stay. A value of nothing but quotes or
  // blanks ends up empty.
  size_t a = v.find_first_not_of('"');
  size_t b = v.find_last_not_of('"');
  v = a == std::string::npos ? std::string() : v.substr(a, b - a + 1);
  const char* ws = " \t\r\n\v\f";
  a = v.find_first_not_of(ws);
  b = v.find_last_not_of(ws);
  return a == std::string::npos ? std::string() : v.substr(a, b - a + 1);
}

// One search from start to end. It keeps references to the client and the environment, so both
// must outlive it. It does not remember folders, so one reached from two places is examined and
// published twice.
class Run {
 public:
  Run(const event::Client& client, const DiscoveryEnv& env, std::stop_token st)
      : client_(client), env_(env), st_(st) {}

  void All() {
    log::Debug("Start search games");
    SearchGamesRegistry();
    if (!st_.stop_requested()) SearchGamesDir();
    if (!st_.stop_requested()) SearchApRegistry();
    if (!st_.stop_requested()) SearchDesktop();
    // A stopped search sends no closing message, so a subscriber can take kSearchDone to mean that
    // all four places were tried.
    if (st_.stop_requested()) return;
    log::Debug("End search games");
    client_.Publish(topics::game::kSearchDone);
  }

 private:
  // `pid` is what the source claims, 0 when it claims nothing. The published id comes from the
  // descriptor in use, and a candidate that fails is simply left out.
  void Examine(const std::string& location, uint16_t pid) {
    if (st_.stop_requested()) return;
    log::Debug("Check game %d in dir %s", pid, location);
    auto [info, err] = examineDir(location, pid, env_, st_);
    if (err) return;
    log::Debug("Found game %d in dir %s", info.Pid, location);
    client_.Publish(topics::game::kFound, std::move(info));
  }

  void SearchGamesRegistry() {
    log::Debug("Search games in games registry");
    auto [key, err] = platform::OpenRegistryKey(RegistryRoot::kCurrentUser, kGamesKeyPath,
                                                platform::RegistryAccess::kRead);
    if (err) return;
    auto [names, nerr] = key.ReadSubKeyNames();
    if (nerr) return;
    for (const std::string& name : names) {
      uint16_t pid = 0;
      if (!ParsePid(name, &pid)) continue;
      auto [sub, serr] = platform::OpenRegistryKey(RegistryRoot::kCurrentUser, GameKeyPath(pid),
                                                   platform::RegistryAccess::kRead);
      if (serr) continue;
      auto [location, lerr] = sub.GetString("InstallLocation");
      if (lerr || location.empty()) continue;
      Examine(location, pid);
    }
  }

  void SearchGamesDir() {
    std::string dir = env_.games_dir ? env_.games_dir() : "";
    log::Debug("Search games in games dir %s", dir);
    if (dir.empty()) return;
    std::error_code ec;
    const fs::path base = U8Path(dir);
    fs::directory_iterator it(base, ec);
    if (ec) return;
    std::vector<fs::path> names;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      names.push_back(it->path().filename());
    }
    // Directory iteration has no defined order; sorting makes the results come in the same order
    // on each run.
    std::sort(names.begin(), names.end());
    for (const fs::path& name : names) {
      fs::path entry = base / name;
      // fs::status would follow the link and report its target, and the test below could then not
      // recognise it.
      fs::file_status st = fs::symlink_status(entry, ec);
      if (ec) continue;
      if (fs::is_symlink(st)) {
        // A link could lead anywhere, and discovery may write into the
        // folder it examines.
        log::Debug("Skip link %s in games dir", PathString(entry));
        continue;
      }
      if (!fs::is_directory(st)) continue;
      Examine(PathString(entry), 0);
    }
  }

  void SearchApRegistry() {
    log::Debug("Search games in AP registry %s", std::string(kApGamesKeyPath));
    auto [key, err] = platform::OpenRegistryKey(RegistryRoot::kCurrentUser, kApGamesKeyPath,
                                                platform::RegistryAccess::kRead);
    if (err) return;
    auto [names, nerr] = key.ReadValueNames(kMaxApValues);
    if (nerr) return;
    for (const std::string& name : names) {
      uint16_t pid = 0;
      if (!ParsePid(name, &pid)) continue;
      auto [value, verr] = key.GetString(name);
      if (verr) continue;
      std::string path = TrimApValue(value);
      if (path.empty() || path == "removed") continue;
      // The value is taken as the path of a file in the game folder, so its parent is the
      // candidate: "/g/7/start" leads to "/g/7".
      std::string dir = tools::ParentPath(path);
      if (dir.empty()) continue;
      Examine(dir, pid);
    }
  }

  void SearchDesktop() {
    // A callback that is set replaces the platform's desktop folder even when it returns an empty
    // path, which ends this step.
    std::string desktop = env_.desktop_dir ? env_.desktop_dir() : platform::GetDesktopFolder();
    log::Debug("Search games By desktop links in %s", desktop);
    if (desktop.empty()) return;
    std::error_code ec;
    fs::directory_iterator it(U8Path(desktop), ec);
    if (ec) return;
    std::vector<std::string> links;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      std::string name = PathString(it->path().filename());
      if (name.ends_with(platform::kShortcutExtension)) links.push_back(PathString(it->path()));
    }
    std::sort(links.begin(), links.end());
    for (const std::string& link : links) {
      auto [target, terr] = platform::GetLnkTarget(link);
      if (terr || target.empty()) continue;
      std::string dir = tools::ParentPath(target);
      if (dir.empty()) continue;
      // A shortcut carries no game id, so 0 lets a launch-point file name whichever game it
      // belongs to.
      Examine(dir, 0);
    }
  }

  const event::Client& client_;
  const DiscoveryEnv& env_;
  std::stop_token st_;
};

}  // namespace

// Works out which game a folder holds and in what state. It can write: a folder with just a
// launch-point file gets a descriptor saved into it. `pid` is compared with the launch-point file
// alone, where 0 accepts whatever id it names.
Result<Info> examineDir(const std::string& location, uint16_t pid, const DiscoveryEnv& env, std::stop_token st) {
  std::string info_path = tools::JoinPath(location, kInfoFileName);
  std::string installed;
  bool had_info = false;
  DistributiveConfig in_use;

  auto [local, lerr] = LoadDistributionConfig(info_path);
  if (!lerr) {
    had_info = true;
    // Copied before `local` may be moved from below; it is the one record of which build the
    // folder holds once the service's descriptor takes over.
    installed = local.install.id;
    auto [remote, rerr] = Download(local.pid, env, st);
    // If the service cannot be reached, the local descriptor stands in for its answer. The ids
    // compared below are then equal, so an installed game shows as installed, not as needing an
    // update.
    in_use = rerr ? std::move(local) : std::move(remote);
  } else {
    log::Debug("Distribution config not loaded, try launchpoint");
    auto [point, perr] = GetLaunchPointConfig(location);
    if (perr) {
      log::Debug("Launchpoint config not loaded");
      return Error("no game found");
    }
    if (point.provider != "nubrix" && point.provider != "vostel") {
      log::Debug("Launchpoint config has invalid provider");
      return Error("invalid provider");
    }
    if (pid != 0 && pid != point.pid) {
      log::Debug("Launchpoint config has invalid project id");
      return Error("invalid pid");
    }
    auto [remote, rerr] = Download(point.pid, env, st);
    if (rerr) {
      log::Error("Distribution config download error: %v", rerr);
      return rerr;
    }
    DistributiveConfig copy = remote;
    // The saved copy has no build id because nothing has shown which build is present. The next
    // examination then finds a descriptor with an empty id and reports kStateIncomplete, while
    // this one reports kStateNeedsCheck. `in_use` keeps the service's id.
    copy.install.id.clear();
    if (Error serr = copy.Save(info_path)) {
      log::Error("Distribution config save error: %v", serr);
      return serr;
    }
    in_use = std::move(remote);
  }

  Info info;
  if (!installed.empty()) {
    // Ids are compared for equality, with no notion of newer: if the service goes back from "b12"
    // to "b11", a folder holding "b12" also counts as having an update.
    info.State.state = installed == in_use.install.id ? kStateInstalled : kStateUpdateAvailable;
    // Outside the games folder a descriptor proves nothing (a shortcut or a
    // record may point at any folder): the folder is the game only once its
    // files are the installed build's.
    if (!InGamesDir(location, env)) {
      // The files are checked against the installed build, not the service's current one, so an
      // intact older build passes and keeps kStateUpdateAvailable. A failure replaces either
      // state.
      if (Error cerr = CheckBuildFiles(location, in_use.pid, installed, env, st)) {
        log::Info("Game %d in dir %s outside the games dir needs a check: %v", in_use.pid, location, cerr);
        info.State.state = kStateNeedsCheck;
      }
    }
  } else {
    info.State.state = had_info ? kStateIncomplete : kStateNeedsCheck;
  }
  info.Pid = in_use.pid;
  info.Location = location;
  info.CurrentId = installed;
  info.Distributive = std::move(in_use);
  return info;
}

void RunSearch(const event::Client& client, const DiscoveryEnv& env, std::stop_token st) {
  Run(client, env, st).All();
}

Discovery::Discovery(DiscoveryEnv env) : env_(std::move(env)) {}

Discovery::~Discovery() {
  std::lock_guard lock(mu_);
  // Every run is told to stop before the first join, so they wind down side by side instead of one
  // after another.
  for (std::jthread& t : runs_) t.request_stop();
  runs_.clear();  // joins
}

void Discovery::Search(event::Client client) {
  std::lock_guard lock(mu_);
  // The client is moved into the thread's function so that it lives as long as the run that refers
  // to it. A further call starts another search beside those still running.
  runs_.emplace_back([this, client = std::move(client)](std::stop_token st) { RunSearch(client, env_, st); });
}

}  // namespace nubrix::game
