/*
 * Runs one thread that waits on both a stop signal and the aggregator's snapshots, and hands each
 * snapshot to the notify callback as a Status.
 */
#include "distribution/status_reporter.h"

#include "base/stop.h"

namespace nubrix::distribution {

Status StatusFromProgress(const pack::Progress& p, float interval) {
  Status s;
  s.Progress = p.Total;
  // At speed 0 the quotient would be infinite, and casting that to int is undefined, so ETA keeps
  // its default 0.
  if (p.TotalSpeed > 0) s.ETA = static_cast<int>((1 - p.Total) / p.TotalSpeed / interval);
  s.Speed = static_cast<int>(static_cast<float>(p.ReceiveSpeed) / interval);
  return s;
}

StatusReporter::StatusReporter(const Environment& env, std::stop_token ctx, NotifyFn notify)
    : aggregator_(pack::NewProgressAggregator(env.progress_interval, env.clock)) {
  const float interval = std::chrono::duration<float>(env.progress_interval).count();
  thread_ = std::jthread([this, aggregator = aggregator_, ctx, notify = std::move(notify),
                          interval](std::stop_token own) {
    LinkedStopSource both(ctx, own);
    bool running = true;
    Selector sel;
    sel.Add<bool>(stop_, [&](bool) { running = false; });
    sel.Add<pack::Progress>(aggregator->GetChan(),
                            [&](pack::Progress p) { notify(StatusFromProgress(p, interval)); });
    while (running && sel.Wait(both.get_token())) {
    }
  });
}

StatusReporter::~StatusReporter() { Stop(); }

// Must not run inside notify, where the thread would join itself. A second call, such as the
// destructor's, skips the join.
void StatusReporter::Stop() {
  aggregator_->Stop();
  stop_->TryPush(true);
  if (thread_.joinable()) thread_.join();
}

}  // namespace nubrix::distribution
