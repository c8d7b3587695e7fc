// Drives the agent's patching code from the command line, for the
// benchmarks and the end-to-end checks against the reference service.
//
//   nubrix-patch-bench apply OLD NEW PATCH
//       applies one BSDIFF40 patch with the agent's reader
//   nubrix-patch-bench update BASE_URL PID FROM TO DEST [--os linux] [--arch amd64]
//       updates DEST along the chain of patch steps, as the patch worker does
//
// Prints the wall time and the process's peak memory. Trust comes from
// SSL_CERT_FILE. Exit code 0 on success, 1 otherwise.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "net/http_client.h"
#include "pack/patch_format/bsdiff.h"
#include "pack/patch/patch_applier.h"
#include "pack/format/progress.h"

namespace {

void Report(std::chrono::steady_clock::time_point start, const nubrix::Error& err) {
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("seconds %.3f peak_rss_kib %ld\n", secs, ru.ru_maxrss);
  if (err) std::printf("error: %s\n", err.Text().c_str());
}

int Apply(const char* old_path, const char* new_path, const char* patch_path) {
  auto start = std::chrono::steady_clock::now();
  int old_fd = ::open(old_path, O_RDONLY | O_CLOEXEC);
  int patch_fd = ::open(patch_path, O_RDONLY | O_CLOEXEC);
  int out_fd = ::open(new_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0664);
  if (old_fd < 0 || patch_fd < 0 || out_fd < 0) {
    std::perror("open");
    return 1;
  }
  nubrix::pack::BsdiffInput in;
  in.source = [old_fd](uint64_t off, std::span<uint8_t> buf) -> nubrix::Result<size_t> {
    ssize_t n = ::pread(old_fd, buf.data(), buf.size(), static_cast<off_t>(off));
    if (n < 0) return nubrix::Error(std::strerror(errno));
    return static_cast<size_t>(n);
  };
  in.source_size = static_cast<uint64_t>(::lseek(old_fd, 0, SEEK_END));
  in.patch = [patch_fd](std::span<uint8_t> buf) -> nubrix::Result<size_t> {
    ssize_t n = ::read(patch_fd, buf.data(), buf.size());
    if (n < 0) return nubrix::Error(std::strerror(errno));
    return static_cast<size_t>(n);
  };
  in.patch_size = static_cast<uint64_t>(::lseek(patch_fd, 0, SEEK_END));
  ::lseek(patch_fd, 0, SEEK_SET);
  nubrix::Error err = nubrix::pack::ApplyBsdiff(in, [out_fd](std::span<const uint8_t> d) -> nubrix::Error {
    while (!d.empty()) {
      ssize_t n = ::write(out_fd, d.data(), d.size());
      if (n < 0) return nubrix::Error(std::strerror(errno));
      d = d.subspan(static_cast<size_t>(n));
    }
    return {};
  });
  ::close(old_fd);
  ::close(patch_fd);
  if (::close(out_fd) != 0 && !err) err = nubrix::Error("close failed");
  Report(start, err);
  return err ? 1 : 0;
}

int Update(int argc, char** argv) {
  std::string base = argv[2], from = argv[4], to = argv[5], dest = argv[6], os = "linux", arch = "amd64";
  auto pid = static_cast<uint16_t>(std::strtoul(argv[3], nullptr, 10));
  for (int i = 7; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--os")) os = argv[i + 1];
    if (!std::strcmp(argv[i], "--arch")) arch = argv[i + 1];
  }
  auto start = std::chrono::steady_clock::now();
  auto progress = nubrix::pack::NewProgressAggregator(std::chrono::seconds(1));
  nubrix::pack::Patcher p({}, progress.get(), nubrix::net::GetHttpClient(),
                          nubrix::pack::PatchLocation{base, os, arch, pid}, from, to, dest);
  nubrix::Error err = p.DownloadMeta();
  if (!err) err = p.CheckSpace();
  if (!err) err = p.PatchContent();
  progress->Stop();
  std::printf("steps %d\n", p.Count());
  Report(start, err);
  return err ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && !std::strcmp(argv[1], "apply")) return Apply(argv[2], argv[3], argv[4]);
  if (argc >= 7 && !std::strcmp(argv[1], "update")) return Update(argc, argv);
  std::fprintf(stderr,
               "usage: %s apply OLD NEW PATCH\n"
               "       %s update BASE_URL PID FROM TO DEST [--os OS] [--arch ARCH]\n",
               argv[0], argv[0]);
  return 2;
}
