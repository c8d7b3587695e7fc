// The patch worker: updates an installed game along the chain of patch
// steps from its build to the wanted one. Before anything is written it
// checks that the games folder can hold what the chain adds.
#include <atomic>
#include <list>
#include <mutex>
#include <thread>

#include "distribution/status_reporter.h"
#include "distribution/worker.h"
#include "game/descriptor.h"
#include "log/log.h"
#include "pack/patch_applier.h"
#include "pack/progress.h"

namespace nubrix::distribution {
namespace {

class PatchWorker : public Worker {
 public:
  explicit PatchWorker(Environment env) : env_(std::move(env)) {}
  ~PatchWorker() override {
    std::lock_guard lk(mu_);
    tasks_.clear();  // joins every task
  }

  void execute(std::stop_token ctx, WaitGroup& wg, const Subject& subject, NotifyFn notify, DoneFn done) override {
    wg.Add(1);
    std::lock_guard lk(mu_);
    // Tasks that have ended are joined here; the rest when the worker goes.
    tasks_.remove_if([](const Task& t) { return t.finished->load(); });
    auto finished = std::make_shared<std::atomic<bool>>(false);
    tasks_.push_back(Task{finished, std::jthread([this, ctx, &wg, subject, notify = std::move(notify),
                                                  done = std::move(done), finished] {
                            Run(ctx, subject, notify, done);
                            finished->store(true);
                            wg.Done();
                          })});
  }

 private:
  struct Task {
    std::shared_ptr<std::atomic<bool>> finished;
    std::jthread thread;
  };

  void Run(std::stop_token ctx, const Subject& subject, const NotifyFn& notify, const DoneFn& done) {
    auto aggregator = pack::NewProgressAggregator(env_.progress_interval, env_.clock);
    float interval = std::chrono::duration<float>(env_.progress_interval).count();
    StatusReporter reporter(aggregator, ctx, notify, interval);

    pack::PatchOptions options;
    options.pipeline = env_.pipeline;
    options.progress_interval = env_.progress_interval;
    options.clock = env_.clock;
    pack::PatchLocation at{env_.download_base_url(), env_.os_id, env_.arch_id, subject.Pid};
    pack::Patcher patcher(ctx, aggregator.get(), *env_.http, at, subject.CurrentId, subject.TargetId,
                          subject.Location, options);

    log::Debug("Get meta");
    Error err = patcher.DownloadMeta();
    if (err) {
      log::Error("Fail get meta: %v", err);
    } else {
      log::Debug("Patches found: %d", patcher.Count());
      log::Debug("Update bytes %v", patcher.TotalBytesWrite());
      err = patcher.CheckSpace();
      if (!err) {
        log::Debug("Get and decompress files");
        err = patcher.PatchContent();
      }
      if (err) log::Error("Fail download: %v", err);
    }
    game::ConfigClean(subject.Location);

    aggregator->Stop();
    reporter.Stop();
    done(err);
  }

  Environment env_;
  std::mutex mu_;
  std::list<Task> tasks_;
};

}  // namespace

std::shared_ptr<Worker> NewPatchWorker(const Environment& env) { return std::make_shared<PatchWorker>(env); }

}  // namespace nubrix::distribution
