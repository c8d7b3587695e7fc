// The download worker: downloads a build into a folder, or checks a folder
// against its build and repairs it (the same pipeline either way: only what
// is missing or damaged is fetched).
#include <filesystem>

#include "distribution/leftovers.h"
#include "distribution/local_time.h"
#include "distribution/status_reporter.h"
#include "distribution/worker.h"
#include "game/descriptor.h"
#include "log/log.h"
#include "metrics/send.h"
#include "pack/content_downloader.h"
#include "pack/patch_fs.h"
#include "pack/progress.h"
#include "base/gofmt.h"
#include "base/u8path.h"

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
    downloader.SetPipelineOptions(env_.pipeline);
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
      CleanUp(ctx, subject, downloader.meta());
      if (subject.Action == ActionDownload) err = CheckSpace(subject.Location, downloader.meta());
      if (!err) err = downloader.DownloadContent();
      if (err) {
        log::Error("Fail download: %v", err);
        metrics::SendError(Sprintf("download-fail-%d", subject.Pid));
      }
    }
    if (subject.Action == ActionCheck) game::ConfigClean(subject.Location);

    reporter.Stop();
    done(err);
  }

  // What an earlier task killed midway left, and, for a check of a folder
  // that holds another build (an update that failed), that build's files
  // the target no longer lists, as long as they are unchanged.
  void CleanUp(std::stop_token ctx, const Subject& subject, const pack::Meta& target) {
    auto [root, err] = pack::SafeDir::Open(subject.Location);
    if (err) return;  // nothing installed yet
    RemoveAgentLeftovers(root, target.Entries);
    if (subject.Action != ActionCheck || subject.CurrentId.empty() || subject.CurrentId == subject.TargetId) return;
    pack::Meta source;
    const std::string url = Sprintf("%s/%d/%s/%s-%s.meta", env_.download_base_url(), subject.Pid, subject.CurrentId,
                                    env_.os_id, env_.arch_id);
    if (Error merr = pack::DownloadValidMeta(*env_.http, ctx, url, &source, env_.meta_limits)) {
      log::Debug("No manifest of build %v: %v", subject.CurrentId, merr);
      return;
    }
    RemoveFilesOfOtherBuild(root, source.Entries, target.Entries, ctx);
  }

  // A fresh install fails at once, before writing, when the games folder
  // cannot hold what is still missing of the build.
  static Error CheckSpace(const std::string& location, const pack::Meta& meta) {
    namespace fs = std::filesystem;
    uint64_t needed = 0;
    for (const pack::MetaEntry& e : meta.Entries) {
      std::error_code ec;
      const fs::path file = tools::U8Path(location) / tools::U8Path(e.Path).relative_path();
      auto st = fs::symlink_status(file, ec);
      uint64_t have = 0;
      if (!ec && fs::is_regular_file(st)) have = fs::file_size(file, ec);
      if (ec) have = 0;
      if (e.SizeUncompressed > have) needed += e.SizeUncompressed - have;
    }
    auto [free, err] = pack::FreeSpace(location);
    if (err) return {};  // unknown: the writes themselves will tell
    if (needed > free) return pack::NoSpaceError(location);
    return {};
  }

  Environment env_;
};

}  // namespace

std::shared_ptr<Worker> NewDownloadWorker(const Environment& env) {
  return std::make_shared<DownloadWorker>(env);
}

}  // namespace nubrix::distribution
