// Installs (or checks) one build into a folder exactly as the download
// worker does: manifest, then the content pipeline, with a progress
// aggregator attached. Prints the wall time and the process's peak memory.
//
//   nubrix-install-bench BUILD_URL DEST [--os linux] [--arch amd64]
//                        [--cancel-after-ms N] [--retry-cap-ms N] [--ranges N]
//                        [--limit MB_PER_S] [--normal-io 1] [--write-behind 0]
//
// Its disk I/O is in the background class, as in the distribution
// workers, unless --normal-io is given; --write-behind 0 leaves the
// write-back to the system instead of stepping it.
//
// BUILD_URL is <download base>/<pid>/<build>. Trust comes from
// SSL_CERT_FILE. Exit code 0 on success, 3 when cancelled, 1 otherwise.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "net/http_client.h"
#include "net/rate_limit.h"
#include "platform/fs/file.h"
#include "platform/fs/io_priority.h"
#include "pack/content/content_downloader.h"
#include "pack/format/progress.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: %s BUILD_URL DEST [--os OS] [--arch ARCH] [--cancel-after-ms N] [--retry-cap-ms N] [--ranges N] [--limit MB_PER_S] [--normal-io 1] [--write-behind 0]\n",
                 argv[0]);
    return 2;
  }
  std::string url = argv[1], dest = argv[2], os = "linux", arch = "amd64";
  long cancel_ms = -1;
  bool background_io = true;
  nubrix::pack::PipelineOptions options;
  for (int i = 3; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--os")) os = argv[i + 1];
    if (!std::strcmp(argv[i], "--arch")) arch = argv[i + 1];
    if (!std::strcmp(argv[i], "--cancel-after-ms")) cancel_ms = std::strtol(argv[i + 1], nullptr, 10);
    if (!std::strcmp(argv[i], "--normal-io")) background_io = false;
    if (!std::strcmp(argv[i], "--write-behind")) nubrix::platform::SetWriteBehind(std::strcmp(argv[i + 1], "0") != 0);
    if (!std::strcmp(argv[i], "--limit")) {
      nubrix::net::GetDownloadCap().SetLimits(nubrix::net::MegabytesPerSecond(std::strtol(argv[i + 1], nullptr, 10)),
                                              0);
    }
    if (!std::strcmp(argv[i], "--ranges")) options.ranges_in_flight = std::strtoul(argv[i + 1], nullptr, 10);
    if (!std::strcmp(argv[i], "--retry-cap-ms")) {
      options.retry_delay_cap = std::chrono::milliseconds(std::strtol(argv[i + 1], nullptr, 10));
    }
  }
  if (background_io) {
    if (nubrix::Error err = nubrix::platform::EnterBackgroundIo()) std::fprintf(stderr, "%s\n", err.Text().c_str());
  }
  auto start = std::chrono::steady_clock::now();
  std::stop_source ctx;
  std::jthread canceller;
  if (cancel_ms >= 0) {
    canceller = std::jthread([&ctx, cancel_ms](std::stop_token st) {
      std::mutex m;
      std::condition_variable_any cv;
      std::unique_lock lk(m);
      if (!cv.wait_for(lk, st, std::chrono::milliseconds(cancel_ms), [] { return false; })) ctx.request_stop();
    });
  }
  auto progress = nubrix::pack::NewProgressAggregator(std::chrono::seconds(1));
  nubrix::pack::Downloader d(ctx.get_token(), progress.get(), url, dest, os, arch, nubrix::net::GetHttpClient());
  d.SetPipelineOptions(options);
  nubrix::Error err = d.DownloadMeta();
  if (!err) err = d.DownloadContent();
  progress->Stop();
  if (canceller.joinable()) canceller.request_stop();
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("seconds %.3f peak_rss_kib %ld bytes %llu\n", secs, ru.ru_maxrss,
              static_cast<unsigned long long>(d.meta().Info.SizeUncompressed));
  if (err) {
    std::printf("error: %s\n", err.Text().c_str());
    return err.Is<nubrix::CancelError>() ? 3 : 1;
  }
  return 0;
}
