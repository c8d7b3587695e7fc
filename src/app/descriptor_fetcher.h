// The service's game descriptors, fetched off the manager loop: the loop
// hands a fetch over and goes on with other events; a few worker tasks make
// the GET requests and post each result back on a queue the loop waits on
// beside its bus queues. A request carries the loop's own id, so the loop
// can tell a result it still wants from one its game has moved past.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "base/chan.h"
#include "base/error.h"
#include "game/descriptor/descriptor.h"

namespace nubrix::app {

struct DescriptorResult {
  uint64_t request = 0;
  uint16_t pid = 0;
  Result<game::DistributiveConfig> descriptor;
};

class DescriptorFetcher {
 public:
  using Fetch = std::function<Result<game::DistributiveConfig>(const std::string& url, std::stop_token st)>;

  // Fetches at the same time; each waits on the network, never the loop.
  static constexpr size_t kWorkers = 4;
  // Fetches waiting for a worker. Beyond this a request is refused at once
  // (the caller answers the service with the failure) rather than queued
  // without end.
  static constexpr size_t kMaxWaiting = 256;

  // Starts the workers; they end when `ctx` stops or the fetcher is
  // destroyed, which joins them.
  DescriptorFetcher(std::stop_token ctx, Fetch fetch, size_t workers = kWorkers, size_t max_waiting = kMaxWaiting);
  ~DescriptorFetcher();
  DescriptorFetcher(const DescriptorFetcher&) = delete;
  DescriptorFetcher& operator=(const DescriptorFetcher&) = delete;

  // Queues the GET of `url` for `pid`; false, and nothing queued, when
  // `max_waiting` fetches already wait. Never blocks.
  bool Request(uint64_t request, uint16_t pid, std::string url);

  // Every queued fetch ends here exactly once, in the order the fetches
  // end, unless the fetcher stops first. A worker waits for room here
  // rather than lose a result.
  const ChanPtr<DescriptorResult>& results() const { return results_; }

 private:
  struct Job {
    uint64_t request = 0;
    uint16_t pid = 0;
    std::string url;
  };

  void Work(std::stop_token st);

  Fetch fetch_;
  ChanPtr<Job> jobs_;
  ChanPtr<DescriptorResult> results_;
  std::vector<std::jthread> workers_;  // last: they use the queues
};

}  // namespace nubrix::app
