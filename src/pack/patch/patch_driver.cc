#include <thread>

#include "log/log.h"
#include "pack/patch/patch_applier.h"
#include "pack/patch/patch_fs.h"
#include "base/thread_start.h"

namespace nubrix::pack {

namespace {

// Adds to `to` what a step's aggregator gathered since its last snapshot.
void RelaySteps(std::stop_token st, ProgressAggregator& from, ProgressReceiver* to) {
  Progress last;
  while (auto p = from.GetChan()->Pop(st)) {
    if (to) {
      if (p->VerifiedBytes > last.VerifiedBytes) to->Add({MetricVerified, p->VerifiedBytes - last.VerifiedBytes});
      if (p->ReceivedBytes > last.ReceivedBytes) to->Add({MetricReceived, p->ReceivedBytes - last.ReceivedBytes});
      if (p->WrittenBytes > last.WrittenBytes) to->Add({MetricWritten, p->WrittenBytes - last.WrittenBytes});
    }
    last = *p;
  }
}

}  // namespace

Patcher::Patcher(std::stop_token ctx, ProgressReceiver* progress, net::HttpClient& http, PatchLocation at,
                 std::string currentId, std::string targetId, std::string dstDir, PatchOptions options)
    : ctx_(ctx),
      progress_(progress),
      http_(http),
      at_(at),
      dstDir_(std::move(dstDir)),
      options_(std::move(options)),
      finder_(ctx, http, std::move(at), std::move(currentId), std::move(targetId), options_.meta_limits) {
  if (progress_) {
    progress_->SetCalculator([this](const Progress& p) -> float {
      uint64_t total = totalBytesWrite_.load();
      if (total == 0) return 0.0f;
      return static_cast<float>(p.WrittenBytes) / static_cast<float>(total);
    });
  }
}

Error Patcher::DownloadMeta() {
  if (Error err = finder_.findAll()) return err;
  count_ = static_cast<int>(finder_.entries().size());
  uint64_t total = 0;
  for (const PatchEntry& e : finder_.entries()) total = SaturatingAdd(total, e.meta.Info.TargetSize);
  totalBytesWrite_.store(total);
  return {};
}

Error Patcher::CheckSpace() const {
  auto [free, err] = FreeSpace(dstDir_);
  if (err) return {};  // unknown: the writes themselves will tell
  if (SpaceNeeded(finder_.entries()) > free) return NoSpaceError(dstDir_);
  return {};
}

Error Patcher::PatchContent() {
  const auto& steps = finder_.entries();
  for (size_t i = 0; i < steps.size(); ++i) {
    const PatchEntry& step = steps[i];
    log::Debug("Apply patch %s -> %s (%d / %d)", step.Info.SourceId, step.Info.TargetId, i + 1, steps.size());
    auto aggregator = NewProgressAggregator(options_.progress_interval, options_.clock);
    PatchApplierWeb applier(ctx_, aggregator.get(), http_, at_, step.meta, step.Info.patchContentUrl, dstDir_,
                            step.Info.TargetId, options_);
    Error err;
    {
      std::stop_source over;
      std::stop_callback cancel(ctx_, [&] { over.request_stop(); });
      std::jthread relay = StartThread([&] { RelaySteps(over.get_token(), *aggregator, progress_); });
      err = applier.Patch();
      over.request_stop();
    }
    aggregator->Stop();
    if (err) return err;
  }
  return {};
}

}  // namespace nubrix::pack
