#include "pack/content/content_downloader.h"

#include "log/log.h"
#include "base/gofmt.h"

namespace nubrix::pack {

Downloader::Downloader(std::stop_token ctx, ProgressReceiver* progress, std::string base_url,
                       std::string dst_dir, std::string os_id, std::string arch_id,
                       net::HttpClient& http)
    : ctx_(ctx),
      progress_(progress),
      base_url_(std::move(base_url)),
      dst_dir_(std::move(dst_dir)),
      os_id_(std::move(os_id)),
      arch_id_(std::move(arch_id)),
      http_(http) {
  if (progress_) {
    progress_->SetCalculator([this](const Progress& p) -> float {
      int64_t total = total_.load();
      if (total < 0) return 0.0f;
      // An empty build is done as soon as it starts.
      if (total == 0) return 1.0f;
      return static_cast<float>(p.VerifiedBytes + p.WrittenBytes) / static_cast<float>(total);
    });
  }
}

std::string Downloader::FileUrl(const char* kind) const {
  return base_url_ + "/" + Sprintf("%s-%s.%s", os_id_, arch_id_, kind);
}

Error DownloadValidMeta(net::HttpClient& http, std::stop_token st, const std::string& url,
                        Meta* meta, const MetaLimits& limits) {
  log::Debug("Meta url: %v", url);
  auto [resp, err] = http.Get(url, st);
  if (err) return err;
  if (resp.status != 200) return Error("not found");
  net::HttpBody* body = resp.body.get();
  Meta m;
  err = ReadCompressedMeta([body](std::span<uint8_t> buf) { return body->Read(buf); }, &m, limits);
  if (err) return err;
  if (Error verr = ValidateMeta(m)) return verr;
  *meta = std::move(m);
  return {};
}

Error Downloader::DownloadMeta() {
  Error err = DownloadValidMeta(http_, ctx_, FileUrl("meta"), &meta_, limits_);
  if (!err) total_.store(static_cast<int64_t>(meta_.Info.SizeUncompressed));
  return err;
}

Error Downloader::DownloadContent() {
  return DecompressFiles(ctx_, http_, progress_, meta_, dst_dir_, FileUrl("contents"), options_);
}

}  // namespace nubrix::pack
