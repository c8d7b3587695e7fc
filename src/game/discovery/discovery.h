// Game discovery: finds game folders in the games registry, the games
// folder, the earlier access-point program's registry and the desktop
// shortcuts, decides each one's state and reports it on the bus.
//
// Publishes (through a client named "game") the topics of game/discovery/topics.h:
// game/found for each game (a game may be reported once per source), then
// game/search-done after every game/found of the run.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "base/clock.h"
#include "base/error.h"
#include "event/bus.h"
#include "game/descriptor/records.h"
#include "net/http_client.h"

namespace nubrix::game {

// What discovery reads from the rest of the agent.
struct DiscoveryEnv {
  std::function<std::string()> download_base_url;  // the service's "download-url"
  std::function<std::string()> branch;             // the user's release branch
  std::function<std::string()> games_dir;          // the user's games folder
  std::function<std::string()> desktop_dir;        // null: the user's desktop folder
  std::string os_id;                               // platform ids of the descriptor name
  std::string arch_id;
  net::HttpClient* http = nullptr;
  std::shared_ptr<Clock> clock = SystemClockPtr();
};

// Decides whether `location` holds a game and in which state. `pid` 0
// accepts any game; otherwise a launch-point file must name that pid.
Result<Info> examineDir(const std::string& location, uint16_t pid, const DiscoveryEnv& env,
                        std::stop_token st = {});

// One whole run on the calling thread (the four sources, then
// game/search-done). Stops early, without game/search-done, when `st` stops.
void RunSearch(const event::Client& client, const DiscoveryEnv& env, std::stop_token st = {});

// Owns the discovery runs: each Search starts one on a task of its own and
// returns at once; runs are not coordinated with each other. Destruction
// stops and joins every run.
class Discovery {
 public:
  explicit Discovery(DiscoveryEnv env);
  ~Discovery();
  Discovery(const Discovery&) = delete;
  Discovery& operator=(const Discovery&) = delete;

  void Search(event::Client client);

 private:
  DiscoveryEnv env_;
  std::mutex mu_;
  std::list<std::jthread> runs_;
};

}  // namespace nubrix::game
