// What the distribution manager needs from each kind of worker, and what
// the workers need from the rest of the agent.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "distribution/subject.h"
#include "net/http_client.h"
#include "pack/content/content_pipeline.h"
#include "base/clock.h"
#include "base/error.h"
#include "base/wait_group.h"

namespace nubrix::distribution {

using NotifyFn = std::function<void(const Status&)>;
using DoneFn = std::function<void(const Error&)>;  // an empty Error on success

// Everything outside this package that the workers use, handed in by
// start-up (and by tests).
struct Environment {
  std::function<std::string()> download_base_url;  // the service's "download-url"
  std::function<std::string()> branch;             // the user's release branch
  std::string os_id;                               // platform ids of the build names
  std::string arch_id;
  net::HttpClient* http = nullptr;
  std::shared_ptr<Clock> clock = SystemClockPtr();
  std::chrono::nanoseconds progress_interval = std::chrono::seconds(1);
  pack::PipelineOptions pipeline;
  // The user's number of range requests in flight, asked when a task
  // starts (null: `pipeline` holds it).
  std::function<size_t()> ranges_in_flight;
  pack::MetaLimits meta_limits;  // what a manifest from the network may declare
  // Whether `location` is the folder the agent made itself for game `pid`
  // (null: none is). Below it a removal deletes every listed file; anywhere
  // else only the files that are still the build's.
  std::function<bool(uint16_t pid, const std::string& location)> created_for_game;
  // Free bytes on the volume holding a path (null: the system's figure).
  std::function<Result<uint64_t>(const std::string& path)> free_space;
};

// The pipeline options a task starts with: `env.pipeline` with the user's
// choices of this moment.
inline pack::PipelineOptions TaskPipelineOptions(const Environment& env) {
  pack::PipelineOptions o = env.pipeline;
  if (env.ranges_in_flight) o.ranges_in_flight = env.ranges_in_flight();
  return o;
}

class Worker {
 public:
  virtual ~Worker() = default;
  // Does one task on the calling thread: the manager gives every task a
  // thread of its own, held in the task's record and joined before the
  // manager goes. Calls `done` exactly once, then may send its last
  // telemetry before it returns. Every network call and long wait gives way
  // to `ctx`.
  virtual void execute(std::stop_token ctx, const Subject& subject, const NotifyFn& notify,
                       const DoneFn& done) = 0;
};

std::shared_ptr<Worker> NewDownloadWorker(const Environment& env);
std::shared_ptr<Worker> NewRemoveWorker(const Environment& env);
// Updates along the chain of patch steps (ActionUpdate).
std::shared_ptr<Worker> NewPatchWorker(const Environment& env);

}  // namespace nubrix::distribution
