// Loads one manifest file as the download worker does (Load, then
// ValidateMeta) and prints what that cost: the load's and the check's
// wall time, the bytes the manifest holds in memory once loaded (resident
// growth) and the process's peak resident size, against the file's size.
//
//   nubrix-manifest-load FILE.meta [ROUNDS]
//
// Each round loads into a fresh Meta. The first round is what an agent
// pays (it loads a manifest once per task, into pages it has not touched
// yet); the best of the rounds shows the decoding alone, since later
// rounds reuse the pages freed before. Memory is of the first round.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "pack/format/manifest.h"

namespace {

long ResidentKib() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

long PeakKib() {
  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

double Since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE.meta [ROUNDS]\n", argv[0]);
    return 2;
  }
  const std::string path = argv[1];
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 1;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    std::perror(path.c_str());
    return 1;
  }
  double best_load = 1e9, best_validate = 1e9, first_load = 0, first_validate = 0;
  long before = ResidentKib(), held = 0, peak = 0, peak_validated = 0;
  size_t entries = 0;
  for (int r = 0; r < rounds; ++r) {
    auto meta = std::make_unique<nubrix::pack::Meta>();
    auto t0 = std::chrono::steady_clock::now();
    if (nubrix::Error err = meta->Load(path)) {
      std::fprintf(stderr, "load: %s\n", err.Text().c_str());
      return 1;
    }
    const double load = Since(t0);
    best_load = std::min(best_load, load);
    if (r == 0) {
      first_load = load;
      held = ResidentKib() - before;
      peak = PeakKib() - before;
    }
    t0 = std::chrono::steady_clock::now();
    if (nubrix::Error err = nubrix::pack::ValidateMeta(*meta)) {
      std::fprintf(stderr, "validate: %s\n", err.Text().c_str());
      return 1;
    }
    const double validate = Since(t0);
    best_validate = std::min(best_validate, validate);
    if (r == 0) {
      first_validate = validate;
      peak_validated = PeakKib() - before;
    }
    entries = meta->Entries.size();
  }
  const double file_kib = static_cast<double>(st.st_size) / 1024;
  std::printf("file %.0f KiB, %zu entries; first load %.3f s, validate %.3f s; best of %d: load %.3f s, "
              "validate %.3f s; held %ld KiB (%.2f x file), peak above start %ld KiB (%.2f x file), with the "
              "validation %ld KiB\n",
              file_kib, entries, first_load, first_validate, rounds, best_load, best_validate, held, held / file_kib,
              peak, peak / file_kib, peak_validated);
  return 0;
}
