// The manager loop's part in keeping the service link, run on its own task
// until the loop that owns the game table takes it over: every
// authorisation change hands the UUID and the cipher to the request
// handler, a link reported down is started again (the connector applies
// its back-off), and a quit request (the service's "fatal" among them)
// ends the program through the signal task.
#pragma once

#include <stop_token>
#include <thread>

#include "app/manager_wiring.h"
#include "base/chan.h"
#include "event/bus.h"

namespace nubrix::app {

class LinkDuties {
 public:
  // `manager` is the manager's client; `quit` the signal task's queue.
  LinkDuties(std::stop_token ctx, event::Client manager, const ManagerQueues& queues, ChanPtr<int> quit);
  ~LinkDuties();
  LinkDuties(const LinkDuties&) = delete;
  LinkDuties& operator=(const LinkDuties&) = delete;

 private:
  void Run(std::stop_token st);

  event::Client manager_;
  ManagerQueues queues_;
  ChanPtr<int> quit_;
  std::stop_token ctx_;
  std::jthread thread_;
};

}  // namespace nubrix::app
