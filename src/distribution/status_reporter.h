// Turns the progress snapshots of a task into status notifications.
#pragma once

#include <memory>
#include <stop_token>
#include <thread>

#include "distribution/worker.h"
#include "pack/progress.h"
#include "base/chan.h"

namespace nubrix::distribution {

// Progress = Total; ETA = (1 - Total) / TotalSpeed / interval (0 while the
// total does not move); Speed = ReceiveSpeed / interval. `interval` is the
// aggregator's tick in seconds.
Status StatusFromProgress(const pack::Progress& p, float interval);

class StatusReporter {
 public:
  StatusReporter(std::shared_ptr<pack::ProgressAggregator> aggregator, std::stop_token ctx,
                 NotifyFn notify, float interval);
  ~StatusReporter();
  // Asks the reporter to end and waits for it.
  void Stop();

 private:
  ChanPtr<bool> stop_ = MakeChan<bool>(1);
  std::jthread thread_;
};

}  // namespace nubrix::distribution
