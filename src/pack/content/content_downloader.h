// The content downloader of one build: fetches its manifest, then brings an
// install folder to the manifest's state through the content pipeline.
#pragma once

#include <atomic>
#include <memory>
#include <stop_token>
#include <string>

#include "net/http_client.h"
#include "pack/content/content_pipeline.h"
#include "pack/format/manifest.h"
#include "pack/format/progress.h"
#include "base/error.h"

namespace nubrix::pack {

class Downloader {
 public:
  // `base_url` is the build's folder (<download base>/<pid>/<build id>).
  // Installs on `progress` the fraction done: verified plus written bytes
  // over the build's size.
  Downloader(std::stop_token ctx, ProgressReceiver* progress, std::string base_url,
             std::string dst_dir, std::string os_id, std::string arch_id,
             net::HttpClient& http);

  // Fetches and checks the manifest "<os>-<arch>.meta". A manifest that
  // fails validation is refused here, before any file is touched.
  Error DownloadMeta();
  // Runs the pipeline on "<os>-<arch>.contents".
  Error DownloadContent();

  const Meta& meta() const { return meta_; }
  // For callers that obtained (and validated) the manifest themselves.
  void SetMeta(Meta meta) {
    meta_ = std::move(meta);
    total_.store(static_cast<int64_t>(meta_.Info.SizeUncompressed));
  }
  void SetPipelineOptions(const PipelineOptions& o) { options_ = o; }
  void SetMetaLimits(const MetaLimits& l) { limits_ = l; }

 private:
  std::string FileUrl(const char* kind) const;

  std::stop_token ctx_;
  ProgressReceiver* progress_;
  std::string base_url_;
  std::string dst_dir_;
  std::string os_id_;
  std::string arch_id_;
  net::HttpClient& http_;
  Meta meta_;
  // Read by the progress task while the manifest may still be loading.
  std::atomic<int64_t> total_{-1};  // -1 until a manifest is known
  PipelineOptions options_;
  MetaLimits limits_;
};

// GET `url` and decode a compressed manifest from it (status 200 only;
// anything else is "not found"), then validate it.
// `meta` is left as it was on any failure.
Error DownloadValidMeta(net::HttpClient& http, std::stop_token st, const std::string& url,
                        Meta* meta, const MetaLimits& limits = {});

}  // namespace nubrix::pack
