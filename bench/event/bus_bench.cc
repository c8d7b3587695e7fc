#include <benchmark/benchmark.h>

#include <stop_token>
#include <string>
#include <vector>

#include "event/bus.h"
#include "event/topic.h"

namespace nubrix::event {
namespace {

constexpr Topic<int> kBench{"bench/topic"};

// Publish and read back one event at a time: the latency path every
// request of the service takes (and takes again through each forwarding).
void BM_PublishRoundTrip(benchmark::State& state) {
  std::stop_source stop;
  auto bus = NewBus(stop.get_token());
  Client c = bus->NewClient("bench");
  Inbox<int> ch = c.SubscribeNewChannel(kBench);
  for (auto _ : state) {
    c.Publish(kBench, 1);
    auto e = ch.Pop(std::stop_token());
    benchmark::DoNotOptimize(e);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PublishRoundTrip)->UseRealTime();

// Bursts to many receivers: `range(0)` subscribers with room for the whole
// burst, so nothing is dropped and every delivery is counted.
void BM_FanOutBurst(benchmark::State& state) {
  const int receivers = static_cast<int>(state.range(0));
  constexpr int kBurst = 100;
  std::stop_source stop;
  auto bus = NewBus(stop.get_token());
  Client pub = bus->NewClient("bench");
  std::vector<Inbox<int>> chans;
  for (int i = 0; i < receivers; ++i) {
    chans.emplace_back(kBurst);
    bus->NewClient("r" + std::to_string(i)).Subscribe(kBench, chans.back());
  }
  for (auto _ : state) {
    for (int i = 0; i < kBurst; ++i) pub.Publish(kBench, i);
    for (auto& ch : chans) {
      for (int i = 0; i < kBurst; ++i) benchmark::DoNotOptimize(ch.Pop(std::stop_token()));
    }
  }
  state.SetItemsProcessed(state.iterations() * kBurst * receivers);
}
BENCHMARK(BM_FanOutBurst)->Arg(1)->Arg(40)->UseRealTime();

}  // namespace
}  // namespace nubrix::event

BENCHMARK_MAIN();
