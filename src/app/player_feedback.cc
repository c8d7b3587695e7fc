#include "app/player_feedback.h"

#include <vector>

#include "auth/topics.h"
#include "base/chan.h"
#include "base/stop.h"
#include "base/u8path.h"
#include "distribution/topics.h"
#include "gui/base/topics.h"
#include "korvex/records.h"
#include "korvex/topics.h"
#include "log/log.h"
#include "tools/translations.h"

namespace nubrix::app {
namespace {

namespace t = topics;
constexpr int kTrayCheckUpdate = 3;
// Room for a few games ending at once.
constexpr size_t kWorkQueue = 8;

}  // namespace

std::string GameNameFromLocation(const std::string& location) {
  std::string s = location;
  while (s.size() > 1 && (s.back() == '/' || s.back() == '\\')) s.pop_back();
  const size_t cut = s.find_last_of("/\\");
  return cut == std::string::npos ? s : s.substr(cut + 1);
}

PlayerFeedback::PlayerFeedback(std::stop_token ctx, event::Client client, FeedbackOptions opts)
    : client_(std::move(client)), opts_(opts) {
  event::Inbox<auth::LinkedAccountNotify> linked(2);
  event::Inbox<distribution::Subject> done(kWorkQueue);
  event::Inbox<distribution::Fail> failed(kWorkQueue);
  event::Inbox<int> tray(2);
  event::Inbox<korvex::FilterParams> filter(2);
  event::Inbox<std::vector<korvex::GameDownloadedBanner>> banners(2);
  client_.Subscribe(t::authenticator::kLinkedAccount, linked);
  client_.Subscribe(t::distribution::kDone, done);
  client_.Subscribe(t::distribution::kFail, failed);
  client_.Subscribe(t::tray::kRequest, tray);
  // What the advertising service keeps, and what the player confirms later.
  client_.Subscribe(t::korvex::kSettings, filter);
  client_.Subscribe(t::korvex::kSetSettings, filter);
  client_.Subscribe(t::korvex::kShowGameDownloadedBanners, banners);
  client_.Publish(t::korvex::kGetSettings);

  loop_ = std::jthread([this, ctx, linked, done, failed, tray, filter, banners](std::stop_token own) {
    LinkedStopSource stop(ctx, own);
    Selector sel;
    linked.AddTo(sel, [this](event::Received<auth::LinkedAccountNotify> ev) {
      const std::string name = ev.Data.UserName.empty() ? std::to_string(ev.Data.Uid) : ev.Data.UserName;
      Notify(tools::TranslateF("account_linked_name", name));
    });
    done.AddTo(sel, [this](event::Received<distribution::Subject> ev) {
      const distribution::Subject& s = ev.Data;
      const std::string name = GameNameFromLocation(s.Location);
      switch (s.Action) {
        case distribution::ActionDownload:
          pending_[s.Pid] = {std::chrono::steady_clock::now() + opts_.banner_grace,
                             tools::TranslateF("game_install_done", name)};
          break;
        case distribution::ActionUpdate:
          NotifyGame(tools::TranslateF("game_update_done", name));
          break;
        case distribution::ActionCheck:
          NotifyGame(tools::TranslateF("game_check_done", name));
          break;
        default:
          break;  // a removal shows on the website at once
      }
    });
    failed.AddTo(sel, [this](event::Received<distribution::Fail> ev) {
      const distribution::Fail& f = ev.Data;
      // A pause or a cancel is the player's own doing.
      if (f.Error.Is<CancelError>() || f.Subject.Action == distribution::ActionRemove) return;
      NotifyGame(tools::TranslateF("game_work_failed", GameNameFromLocation(f.Subject.Location), f.Error.Text()));
    });
    tray.AddTo(sel, [this](event::Received<int> ev) {
      if (ev.Data == kTrayCheckUpdate) Notify(tools::Translate("update_check"));
    });
    filter.AddTo(sel, [this](event::Received<korvex::FilterParams> ev) {
      notifications_off_ = ev.Data.DisableNotifications;
    });
    banners.AddTo(sel, [this](event::Received<std::vector<korvex::GameDownloadedBanner>> ev) {
      for (const auto& b : ev.Data) pending_.erase(b.Pid);
    });
    Run(stop.get_token(), sel);
  });
}

PlayerFeedback::~PlayerFeedback() {
  loop_.request_stop();
  if (loop_.joinable()) loop_.join();
  client_.UnSubscribeAll();
}

void PlayerFeedback::Run(std::stop_token st, Selector& sel) {
  while (!st.stop_requested()) {
    if (pending_.empty()) {
      if (!sel.Wait(st)) return;
    } else {
      auto next = pending_.begin()->second.due;
      for (const auto& [pid, p] : pending_) next = std::min(next, p.due);
      const auto now = std::chrono::steady_clock::now();
      if (next > now) sel.WaitFor(next - now, st);
    }
    FlushDue();
  }
}

void PlayerFeedback::FlushDue() {
  const auto now = std::chrono::steady_clock::now();
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (it->second.due <= now) {
      NotifyGame(it->second.text);
      it = pending_.erase(it);
    } else {
      ++it;
    }
  }
}

void PlayerFeedback::Notify(const std::string& text) {
  log::Debug("Notify: %s", text);
  client_.Publish(t::tray::kNotify, text);
}

void PlayerFeedback::NotifyGame(const std::string& text) {
  if (notifications_off_) {
    log::Debug("Notification not shown (the player turned them off): %s", text);
    return;
  }
  Notify(text);
}

}  // namespace nubrix::app
