// The download worker: downloads a build into a folder, or checks a folder
// against its build and repairs it (the same pipeline either way: only what
// is missing or damaged is fetched).
#include <optional>

#include "distribution/leftovers.h"
#include "distribution/local_time.h"
#include "distribution/preflight.h"
#include "distribution/status_reporter.h"
#include "distribution/worker.h"
#include "game/descriptor/descriptor.h"
#include "log/log.h"
#include "metrics/send/send.h"
#include "pack/content/content_downloader.h"
#include "pack/format/progress.h"
#include "base/gofmt.h"

namespace nubrix::distribution {
namespace {

class DownloadWorker : public Worker {
 public:
  explicit DownloadWorker(Environment env) : env_(std::move(env)) {}

  void execute(std::stop_token ctx, const Subject& subject, const NotifyFn& notify, const DoneFn& done) override {
    metrics::SendPidAction("download-start", subject.Pid);
    Run(ctx, subject, notify, done);
    metrics::SendPidAction("download-stop", subject.Pid);
  }

 private:
  void Run(std::stop_token ctx, const Subject& subject, const NotifyFn& notify, const DoneFn& done) {
    StatusReporter reporter(env_, ctx, notify);

    std::string base_url = Sprintf("%s/%d/%s", env_.download_base_url(), subject.Pid, subject.TargetId);
    log::Debug("Base url %v", base_url);
    pack::Downloader downloader(ctx, reporter.aggregator(), base_url, subject.Location, env_.os_id,
                                env_.arch_id, *env_.http);
    // Read once: a setting changed while the task runs holds from the next.
    const pack::PipelineOptions options = TaskPipelineOptions(env_);
    downloader.SetPipelineOptions(options);
    downloader.SetMetaLimits(env_.meta_limits);

    log::Debug("Get meta");
    Error err = downloader.DownloadMeta();
    if (err) {
      log::Error("Fail get meta: %v", err);
      metrics::SendError(Sprintf("download-meta-fail-%d", subject.Pid));
    } else {
      const pack::MetaInfo& info = downloader.meta().Info;
      log::Debug("Distribution id '%v', created %v", info.Id, LocalTimeText(info.Time));
      log::Debug("Files in pack %v, compressed size %v, decompressed size %v", info.FilesCount,
                 info.SizeCompressed, info.SizeUncompressed);
      log::Debug("Get and decompress files");
      CleanUp(subject.Location, downloader.meta());
      std::optional<pack::Meta> installed;
      err = PrepareContent(ctx, subject, options, downloader, installed);
      if (!err) err = downloader.DownloadContent();
      // Only once the check is through: until then the seeding may copy
      // from the files of the build it replaces.
      if (!err && installed) RemoveReplacedBuild(ctx, subject.Location, *installed, downloader.meta());
      if (err) {
        log::Error("Fail download: %v", err);
        metrics::SendError(Sprintf("download-fail-%d", subject.Pid));
      }
    }
    if (subject.Action == ActionCheck) game::ConfigClean(subject.Location);

    reporter.Stop();
    done(err);
  }

  // The files of the build a check replaced that the new one no longer
  // lists, while they are unchanged.
  static void RemoveReplacedBuild(std::stop_token ctx, const std::string& location, const pack::Meta& installed,
                                  const pack::Meta& target) {
    auto [root, err] = pack::SafeDir::Open(location);
    if (err) return;
    if (size_t n = RemoveFilesOfOtherBuild(root, installed.Entries, target.Entries, ctx)) {
      log::Info("Removed %d files of build %s that build %s does not list", n, installed.Info.Id, target.Info.Id);
    }
  }

  // What an earlier task killed midway left beside the build's files.
  static void CleanUp(const std::string& location, const pack::Meta& target) {
    auto [root, err] = pack::SafeDir::Open(location);
    if (err) return;  // nothing installed yet
    RemoveAgentLeftovers(root, target.Entries);
  }

  // The preflight of the task, and the map of the chunks already on the
  // PC for the pipeline to copy instead of fetching: from the files of the
  // build installed now (its manifest, when the service still has it, is
  // left in `installed`) and those of the target build already in place.
  Error PrepareContent(std::stop_token ctx, const Subject& subject, pack::PipelineOptions options,
                       pack::Downloader& downloader, std::optional<pack::Meta>& installed) {
    installed = InstalledMeta(env_, ctx, subject);
    ContentPlan plan = PlanContent(subject.Location, downloader.meta(), installed ? &*installed : nullptr);
    log::Debug("Chunks on the PC: %d known, %d left out", plan.seed->places(), plan.seed->left_out());
    if (Error err = CheckPreflight(plan.cost, subject.Location, env_.free_space)) return err;
    options.seed = plan.seed;
    downloader.SetPipelineOptions(options);
    return {};
  }

  Environment env_;
};

}  // namespace

std::shared_ptr<Worker> NewDownloadWorker(const Environment& env) {
  return std::make_shared<DownloadWorker>(env);
}

}  // namespace nubrix::distribution
