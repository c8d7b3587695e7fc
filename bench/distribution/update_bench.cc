// Brings a folder holding one build to another the way a check that stands
// in for a failed update does: the real download worker, with the
// installed build's manifest for the chunks already on the disk. Prints
// the preflight's figures first, then the wall time.
//
//   nubrix-update-bench DOWNLOAD_BASE PID FROM TO DEST [--os linux] [--arch amd64]
//
// Trust comes from SSL_CERT_FILE. Exit code 0 on success, 1 otherwise.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "distribution/preflight.h"
#include "distribution/worker.h"
#include "net/http_client.h"
#include "pack/content/content_downloader.h"
#include "base/gofmt.h"

int main(int argc, char** argv) {
  using namespace nubrix;
  if (argc < 6) {
    std::fprintf(stderr, "usage: %s DOWNLOAD_BASE PID FROM TO DEST [--os OS] [--arch ARCH]\n", argv[0]);
    return 2;
  }
  const std::string base = argv[1], from = argv[3], to = argv[4], dest = argv[5];
  const auto pid = static_cast<uint16_t>(std::strtoul(argv[2], nullptr, 10));
  distribution::Environment env;
  env.os_id = "linux";
  env.arch_id = "amd64";
  for (int i = 6; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--os")) env.os_id = argv[i + 1];
    if (!std::strcmp(argv[i], "--arch")) env.arch_id = argv[i + 1];
  }
  env.download_base_url = [base] { return base; };
  env.branch = [] { return std::string("live"); };
  env.http = &net::GetHttpClient();

  // The figures the worker works out before it writes, from the same
  // manifests and the same disk.
  pack::Meta installed, target;
  auto meta_url = [&](const std::string& build) {
    return Sprintf("%s/%d/%s/%s-%s.meta", base, pid, build, env.os_id, env.arch_id);
  };
  Error err = pack::DownloadValidMeta(*env.http, {}, meta_url(from), &installed);
  if (!err) err = pack::DownloadValidMeta(*env.http, {}, meta_url(to), &target);
  if (err) {
    std::printf("error: %s\n", err.Text().c_str());
    return 1;
  }
  distribution::Preflight cost = distribution::PlanContent(dest, target, &installed).cost;
  std::printf("preflight download %llu reuse %llu write %llu space %llu\n",
              static_cast<unsigned long long>(cost.download), static_cast<unsigned long long>(cost.reused),
              static_cast<unsigned long long>(cost.write), static_cast<unsigned long long>(cost.space));

  distribution::Subject s;
  s.Action = distribution::ActionCheck;
  s.Pid = pid;
  s.Location = dest;
  s.CurrentId = from;
  s.TargetId = to;
  const auto start = std::chrono::steady_clock::now();
  err = Error("the task did not end");
  distribution::NewDownloadWorker(env)->execute({}, s, [](const distribution::Status&) {},
                                               [&](const Error& e) { err = e; });
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("seconds %.3f\n", secs);
  if (err) {
    std::printf("error: %s\n", err.Text().c_str());
    return 1;
  }
  return 0;
}
