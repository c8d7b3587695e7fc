// Turns the progress snapshots of a task into status notifications.
#pragma once

#include <memory>
#include <stop_token>
#include <thread>

#include "distribution/worker.h"
#include "pack/format/progress.h"
#include "base/chan.h"

namespace nubrix::distribution {

// Progress = Total; ETA = (1 - Total) / TotalSpeed / interval (0 while the
// total does not move); Speed = ReceiveSpeed / interval. `interval` is the
// aggregator's tick in seconds.
Status StatusFromProgress(const pack::Progress& p, float interval);

// The progress of one task: the aggregator its pipeline reports to, ticking
// at the environment's interval, and a thread turning each snapshot into a
// status notification.
class StatusReporter {
 public:
  StatusReporter(const Environment& env, std::stop_token ctx, NotifyFn notify);
  ~StatusReporter();
  pack::ProgressAggregator* aggregator() const { return aggregator_.get(); }
  // Stops the aggregator, then the reporter, and waits for both.
  void Stop();

 private:
  std::shared_ptr<pack::ProgressAggregator> aggregator_;
  ChanPtr<bool> stop_ = MakeChan<bool>(1);
  std::jthread thread_;
};

}  // namespace nubrix::distribution
