/*
 * Times plain reads, plain writes and encoded write-and-read pairs of the setting storage. Each
 * benchmark calls Home() before it opens its storage, because that call points HOME and
 * XDG_CONFIG_HOME at a temporary folder. The benchmarks share this folder for the whole process,
 * and it is removed when the static object is destroyed at exit.
 */
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/registry/setting_storage.h"

namespace {

// A private registry in a temporary folder for the whole run.
struct BenchHome {
  BenchHome() {
    std::string templ = (std::filesystem::temp_directory_path() / "nubrix-regbench-XXXXXX").string();
    dir = mkdtemp(templ.data());
    setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    setenv("HOME", dir.c_str(), 1);
  }
  ~BenchHome() { std::filesystem::remove_all(dir); }
  std::string dir;
};
BenchHome& Home() {
  static BenchHome home;
  return home;
}

void BM_GetStringValue(benchmark::State& state) {
  Home();
  nubrix::platform::SettingStorage s("Software\\Nubrix\\Access point");
  // Written before the loop, so that the reads find an existing value.
  if (s.SetStringValue("branch", "pr")) {
    state.SkipWithError("cannot write the value");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(s.GetStringValue("branch"));
}
BENCHMARK(BM_GetStringValue);

void BM_SetStringValue(benchmark::State& state) {
  Home();
  nubrix::platform::SettingStorage s("Software\\Nubrix\\Access point");
  int i = 0;
  // The counter makes each write differ from the one before it: "0", "1", "2".
  for (auto _ : state) benchmark::DoNotOptimize(s.SetStringValue("cfgGamesDir", std::to_string(i++)));
}
BENCHMARK(BM_SetStringValue);

void BM_EncodedRoundTrip(benchmark::State& state) {
  Home();
  nubrix::platform::SettingStorage s("Software\\Nubrix\\Access point");
  const std::string token(600, 't');
  for (auto _ : state) {
    benchmark::DoNotOptimize(s.SetEncodedStringValue("accessToken", token));
    benchmark::DoNotOptimize(s.GetEncodedStringValue("accessToken"));
  }
}
BENCHMARK(BM_EncodedRoundTrip);

}  // namespace

BENCHMARK_MAIN();
