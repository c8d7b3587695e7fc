// Applying patch steps. A step applier fingerprints every patched file
// (already in the target state: skipped; in the source state: patched from
// ranged downloads of the step's patch contents; anything else: collected),
// adds the step's new files through the content pipeline, fetches the
// collected files whole from the step's target build and removes the
// step's removed files last. The driver applies the steps of a chain in
// order, each with its own progress aggregator relayed into the task's.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "net/http_client.h"
#include "pack/content/content_pipeline.h"
#include "pack/patch/patch_finder.h"
#include "pack/patch_format/patch_manifest.h"
#include "pack/format/progress.h"
#include "base/clock.h"
#include "base/error.h"

namespace nubrix::pack {

struct PatchOptions {
  PipelineOptions pipeline;  // grouping window and supervisor tick, shared with patch ranges
  std::chrono::nanoseconds progress_interval = std::chrono::seconds(1);
  std::shared_ptr<Clock> clock = SystemClockPtr();
  // Bounds of the manifests an update downloads: each patch manifest, the
  // whole chain's entries and chunks together, and a recovery build's
  // manifest.
  MetaLimits meta_limits;
};

// Entries of a step that were not patched, for a whole-file download.
struct PatchFilesResult {
  std::vector<const MetaPatchEntry*> unpatched;
  Error err;
};

class PatchApplierWeb {
 public:
  // `id` is the recovery build: the step's target build, whose manifest
  // and contents serve the files the step could not patch. Installs on
  // `progress` the fraction done: written bytes over the step's TargetSize.
  PatchApplierWeb(std::stop_token ctx, ProgressReceiver* progress, net::HttpClient& http, PatchLocation at,
                  const MetaPatch& patchMeta, std::string patchUrl, std::string installDir, std::string id,
                  PatchOptions options = {});

  Error Patch();

  // The stages of Patch, open for tests.
  PatchFilesResult applyPatchFiles(const std::string& patchUrl);
  Error decompressNewFiles(const std::string& contentsUrl, const MetaEntries& entries);

 private:
  Error recoverFiles(const std::vector<const MetaPatchEntry*>& unpatched);
  void removeFiles();

  std::stop_token ctx_;
  ProgressReceiver* progress_;
  net::HttpClient& http_;
  PatchLocation at_;
  const MetaPatch& patchMeta_;
  std::string patchUrl_;
  std::string installDir_;
  std::string id_;
  PatchOptions options_;
};

// Bytes an update along `steps` needs on disk beyond what it frees: every
// new file of every step, plus the largest temporary patched file. Files
// that must be fetched whole are not known in advance; a disk that fills
// up while they come ends the update with the no-space error.
uint64_t SpaceNeeded(const std::vector<PatchEntry>& steps);

class Patcher {
 public:
  // Installs on `progress` the fraction done: written bytes over the sum
  // of the steps' TargetSize.
  Patcher(std::stop_token ctx, ProgressReceiver* progress, net::HttpClient& http, PatchLocation at,
          std::string currentId, std::string targetId, std::string dstDir, PatchOptions options = {});

  // Finds the chain and its patch manifests.
  Error DownloadMeta();
  // Fails with the no-space error when the install folder's volume cannot
  // hold what the chain adds (SpaceNeeded); call before PatchContent, so
  // that an update that cannot fit writes nothing.
  Error CheckSpace() const;
  // Applies the steps in order; the first failing step ends the update.
  Error PatchContent();

  int Count() const { return count_; }
  uint64_t TotalBytesWrite() const { return totalBytesWrite_.load(); }
  const std::vector<PatchEntry>& Steps() const { return finder_.entries(); }

 private:
  std::stop_token ctx_;
  ProgressReceiver* progress_;
  net::HttpClient& http_;
  PatchLocation at_;
  std::string dstDir_;
  PatchOptions options_;
  PatchFinder finder_;
  int count_ = 0;
  std::atomic<uint64_t> totalBytesWrite_{0};
};

}  // namespace nubrix::pack
