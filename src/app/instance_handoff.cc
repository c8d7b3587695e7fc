#include "app/instance_handoff.h"

#include <charconv>
#include <vector>

#include "base/hex.h"
#include "log/log.h"

namespace nubrix::app {

namespace {

std::vector<std::string_view> SplitAll(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t pos = s.find(sep, start);
    if (pos == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, pos - start));
    start = pos + 1;
  }
}

}  // namespace

std::optional<LinkRequest> ParseLinkUri(std::string_view uri) {
  auto parts = SplitAll(uri, ':');
  if (parts.size() != 4 || parts[0] != "nubrix" || parts[1] != "link") return std::nullopt;
  LinkRequest req;
  std::string_view uid = parts[2];
  // Plain decimal digits only: no sign, no blanks.
  if (uid.empty() || uid.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  auto [end, ec] = std::from_chars(uid.data(), uid.data() + uid.size(), req.uid);
  if (ec != std::errc() || end != uid.data() + uid.size()) return std::nullopt;
  if (!DecodeHexInto(parts[3], req.token)) return std::nullopt;
  return req;
}

void notifyRunningInstance(const CommandLine& flags, InstanceMessenger& messenger) {
  log::Debug("Another instance detected, send info");
  if (!flags.uri.empty()) {
    if (auto link = ParseLinkUri(flags.uri)) {
      log::Debug("Send link request for %d", link->uid);
      // The running instance never hears of a request that failed here, so
      // the log is the only place the user's click leaves a trace.
      if (Error err = messenger.RequestLinkAccount(link->uid, link->token)) {
        log::Error("Fail send link request: %v", err);
      }
    }
    return;
  }
  if (flags.launch_game != 0) {
    log::Debug("Send launch request %d", flags.launch_game);
    messenger.RequestLaunchGame(flags.launch_game);
  } else if (flags.download_game != 0) {
    log::Debug("Send download request %d", flags.download_game);
    messenger.RequestDownloadGame(flags.download_game);
  } else if (!flags.silent) {
    log::Debug("Send open UI request");
    messenger.RequestActivateMainWindow();
  }
}

UpdateModeOutcome RunUpdateMode(std::string_view mode, const UpdateModeActions& actions) {
  using std::chrono::seconds;
  const UpdateModeOutcome go_on{true, 0};
  auto end = [](int code) { return UpdateModeOutcome{false, code}; };

  if (mode.empty() || mode == "check") {
    if (actions.acquire_mutex(seconds(1))) {
      actions.notify_running_instance();
      return end(0);
    }
    auto [started, err] = actions.update_get();
    if (err || !started) return go_on;  // the updater logged why
    log::Info("Exit");
    return end(0);
  }
  if (mode == "off") {
    if (actions.acquire_mutex(seconds(1))) {
      actions.notify_running_instance();
      return end(0);
    }
    log::Debug("Update skipped");
    return go_on;
  }
  if (mode == "apply") {
    // The instance being replaced needs time to end.
    if (Error err = actions.acquire_mutex(seconds(10))) {
      log::Error("Unable obtain mutex: %v", err);
      return end(1);
    }
    if (Error err = actions.update_apply()) {
      log::Error("Fail apply update: %v", err);
      return end(1);
    }
    return end(0);
  }
  if (mode == "clear") {
    if (actions.acquire_mutex(seconds(10))) {
      actions.notify_running_instance();
      return end(0);
    }
    if (Error err = actions.update_clear()) {
      log::Error("Fail clear update: %v", err);
      return end(1);
    }
    return go_on;
  }
  // The command line refuses any other text; one that got here all the same
  // never skips the instance lock.
  log::Error("Unknown update mode %q", mode);
  return end(2);
}

}  // namespace nubrix::app
