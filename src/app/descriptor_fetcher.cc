/*
 * Runs descriptor fetches on worker threads between two bounded queues. Request fills the job
 * queue, and each worker pops a job, fetches it and pushes the outcome, failed or not, to the
 * results.
 */
#include "app/descriptor_fetcher.h"

#include <utility>

#include "base/stop.h"

namespace nubrix::app {

DescriptorFetcher::DescriptorFetcher(std::stop_token ctx, Fetch fetch, size_t workers, size_t max_waiting)
    : fetch_(std::move(fetch)),
      jobs_(MakeChan<Job>(max_waiting)),
      // Room for every fetch that can be under way, so a worker seldom
      // waits for the loop.
      results_(MakeChan<DescriptorResult>(max_waiting + workers)) {
  for (size_t i = 0; i < workers; ++i) {
    workers_.emplace_back([this, ctx](std::stop_token own) {
      LinkedStopSource stop(ctx, own);
      Work(stop.get_token());
    });
  }
}

DescriptorFetcher::~DescriptorFetcher() {
  // All workers are told to stop before any is joined, so their fetches wind down together.
  for (auto& w : workers_) w.request_stop();
  jobs_->Close();
  workers_.clear();  // joins
}

bool DescriptorFetcher::Request(uint64_t request, uint16_t pid, std::string url) {
  return jobs_->TryPush(Job{request, pid, std::move(url)});
}

void DescriptorFetcher::Work(std::stop_token st) {
  while (auto job = jobs_->Pop(st)) {
    DescriptorResult r{job->request, job->pid, fetch_(job->url, st)};
    // Push fails on a stop; the result is then dropped.
    if (!results_->Push(std::move(r), st)) return;
  }
}

}  // namespace nubrix::app
