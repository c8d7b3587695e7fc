// The patch worker: updates an installed game along the chain of patch
// steps from its build to the wanted one. Before anything is written it
// checks that the games folder can hold what the chain adds.
#include "distribution/leftovers.h"
#include "distribution/preflight.h"
#include "distribution/status_reporter.h"
#include "distribution/worker.h"
#include "game/descriptor/descriptor.h"
#include "log/log.h"
#include "pack/patch/patch_applier.h"
#include "pack/format/progress.h"

namespace nubrix::distribution {
namespace {

class PatchWorker : public Worker {
 public:
  explicit PatchWorker(Environment env) : env_(std::move(env)) {}

  void execute(std::stop_token ctx, const Subject& subject, const NotifyFn& notify, const DoneFn& done) override {
    Run(ctx, subject, notify, done);
  }

 private:
  void Run(std::stop_token ctx, const Subject& subject, const NotifyFn& notify, const DoneFn& done) {
    StatusReporter reporter(env_, ctx, notify);

    pack::PatchOptions options;
    options.pipeline = TaskPipelineOptions(env_);
    options.progress_interval = env_.progress_interval;
    options.clock = env_.clock;
    // The chunks of the installed build's files, for the new files of the
    // steps and those fetched whole; filled once the chain is known.
    auto seed = std::make_shared<pack::ChunkSeed>();
    options.pipeline.seed = seed;
    pack::PatchLocation at{env_.download_base_url(), env_.os_id, env_.arch_id, subject.Pid};
    pack::Patcher patcher(ctx, reporter.aggregator(), *env_.http, at, subject.CurrentId, subject.TargetId,
                          subject.Location, options);

    log::Debug("Get meta");
    Error err = patcher.DownloadMeta();
    if (err) {
      log::Error("Fail get meta: %v", err);
    } else {
      log::Debug("Patches found: %d", patcher.Count());
      log::Debug("Update bytes %v", patcher.TotalBytesWrite());
      CleanUp(subject.Location, patcher.Steps());
      if (std::optional<pack::Meta> installed = InstalledMeta(env_, ctx, subject)) {
        SeedFromDisk(subject.Location, *installed, *seed);
      }
      err = CheckPreflight(PlanPatch(patcher.Steps(), seed.get()), subject.Location, env_.free_space);
      if (!err) {
        log::Debug("Get and decompress files");
        err = patcher.PatchContent();
      }
      if (err) log::Error("Fail download: %v", err);
    }
    game::ConfigClean(subject.Location);

    reporter.Stop();
    done(err);
  }

  // What an earlier task killed midway left beside the files these steps
  // write (a patch's temporary file, the recovery's staging folder).
  static void CleanUp(const std::string& location, const std::vector<pack::PatchEntry>& steps) {
    auto [root, err] = platform::SafeDir::Open(location);
    if (err) return;
    pack::MetaEntries written;
    for (const pack::PatchEntry& step : steps) {
      for (const pack::MetaPatchEntry& e : step.meta.PatchEntries) {
        pack::MetaEntry m;
        m.Path = e.Path;
        written.push_back(std::move(m));
      }
      written.insert(written.end(), step.meta.NewEntries.begin(), step.meta.NewEntries.end());
    }
    RemoveAgentLeftovers(root, written);
  }

  Environment env_;
};

}  // namespace

std::shared_ptr<Worker> NewPatchWorker(const Environment& env) { return std::make_shared<PatchWorker>(env); }

}  // namespace nubrix::distribution
