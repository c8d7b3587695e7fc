// What a player hears of the agent's work without looking at the website:
// a notification when an account is linked (always: a link a web page
// started must never happen unseen), when an install, update or check of a
// game ends or fails, and when the tray's refresh item is chosen. It only
// listens to the bus topics of the components that do the work
// (authenticator/linked-account, distribution/done, distribution/fail,
// tray/request) and speaks through tray/notify, so it runs beside the
// manager loop without touching it.
//
// The player's "do not show notifications" choice (the advertising
// filter, korvex/settings and korvex/set-settings) silences the game
// notifications. The service may announce a finished download itself with
// a game-downloaded banner (korvex/show-game-downloaded-banners); an
// install's own notification waits `banner_grace` for it and is dropped
// when it comes, so the player is not told twice.
//
// Its queues hold a few events each: a burst larger than that (many games
// ending at once) loses the oldest notifications' successors, which the bus
// counts as drops; the work itself is not affected.
#pragma once

#include <chrono>
#include <map>
#include <stop_token>
#include <string>
#include <thread>

#include "base/chan.h"
#include "event/bus.h"

namespace nubrix::app {

struct FeedbackOptions {
  std::chrono::milliseconds banner_grace{5000};
};

class PlayerFeedback {
 public:
  // Subscribes `client` (named "feedback") at once and asks the advertising
  // client for the player's filter; ends when `ctx` stops.
  PlayerFeedback(std::stop_token ctx, event::Client client, FeedbackOptions opts = {});
  ~PlayerFeedback();
  PlayerFeedback(const PlayerFeedback&) = delete;
  PlayerFeedback& operator=(const PlayerFeedback&) = delete;

 private:
  struct Pending {
    std::chrono::steady_clock::time_point due;
    std::string text;
  };
  void Run(std::stop_token st, Selector& sel);
  void Notify(const std::string& text);
  void NotifyGame(const std::string& text);
  void FlushDue();

  event::Client client_;
  FeedbackOptions opts_;
  bool notifications_off_ = false;
  // Install notifications waiting for the service's banner, by game.
  std::map<uint16_t, Pending> pending_;
  std::jthread loop_;
};

// The game's name for a notification: its install folder's last part, which
// the game's descriptor names after the game.
std::string GameNameFromLocation(const std::string& location);

}  // namespace nubrix::app
