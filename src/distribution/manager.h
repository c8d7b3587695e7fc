// The `distribution` bus component: turns requests into running tasks (at
// most one per game), cancels them on request, forwards their progress and
// reports their end.
// Its topics are in distribution/topics.h.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "distribution/topics.h"
#include "distribution/worker.h"
#include "event/bus.h"
#include "base/chan.h"
#include "base/stop.h"
#include "base/wait_group.h"

namespace nubrix::distribution {

// Room for requests that arrive while the manager is starting a task. The
// manager loop passes on the service's commands as fast as they come (a
// website may send fifty installs within milliseconds), so this has the
// room of the loop's own command queues; what still does not fit is
// counted and logged by the bus.
inline constexpr size_t kRequestQueueCapacity = 256;

class Manager {
 public:
  // Subscribes, registers on `wg` and starts the manager task, which ends
  // when `ctx` stops (after every running task has ended).
  Manager(std::stop_token ctx, WaitGroup& wg, event::Client client, Environment env);
  ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  bool ExistsTask(uint16_t pid);

 private:
  struct Task {
    std::shared_ptr<Worker> worker;
    std::shared_ptr<LinkedStopSource> cancel;  // below the start-up context
    std::jthread thread;                       // the task itself; joined by the manager task
  };

  void Run(std::stop_token st);
  void HandleRequest(const Subject& subject, std::stop_token st);
  void removeTask(uint16_t pid);
  void cancelTask(uint16_t pid);
  // Joins the threads of tasks that have reported their end.
  void reapFinished();

  event::Client client_;
  Environment env_;
  WaitGroup& start_wg_;
  WaitGroup tasks_wg_;
  std::mutex lock_;  // guards tasks_ and finished_
  std::map<uint16_t, Task> tasks_;
  // Threads of ended tasks, still finishing their last lines; guarded by
  // `lock_`, joined by the manager task.
  std::vector<std::jthread> finished_;
  std::shared_ptr<Worker> download_;
  std::shared_ptr<Worker> remove_;
  std::shared_ptr<Worker> update_;
  event::Inbox<Subject> requests_;
  event::Inbox<Subject> cancels_;
  std::stop_token ctx_;
  std::jthread thread_;
};

std::unique_ptr<Manager> NewManager(std::stop_token ctx, WaitGroup& wg, event::Client client,
                                    Environment env);

}  // namespace nubrix::distribution
