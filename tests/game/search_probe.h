// What tests of the games search share: game folders to find, and a probe
// that watches a search through to its end.
#pragma once

#include <gtest/gtest.h>

#include <any>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/chan.h"
#include "event/bus.h"
#include "game/descriptor/descriptor.h"
#include "game/discovery/discovery.h"
#include "pack/format/manifest.h"
#include "../event/raw_client.h"
#include "../pack/content_test_package.h"

namespace nubrix::game::testing {

// A game folder holding its install info (`id` empty: never completed).
inline void WriteInfo(const std::filesystem::path& dir, uint16_t pid, const std::string& id) {
  DistributiveConfig d;
  d.pid = pid;
  d.install.id = id;
  std::filesystem::create_directories(dir);
  ASSERT_FALSE(d.Save((dir / kInfoFileName).string()));
}

// The compressed manifest of a build of `files`, as the service serves it,
// and the files themselves written into `dir` (none when `dir` is empty).
inline std::string ServedManifest(const std::vector<pack::testing::FileSpec>& files,
                                  const std::filesystem::path& dir = {}) {
  pack::testing::Package pkg = pack::testing::BuildPackage(files, 4096);
  std::string out;
  EXPECT_FALSE(pack::WriteCompressedMeta(pkg.meta, [&](std::span<const uint8_t> d) {
    out.append(reinterpret_cast<const char*>(d.data()), d.size());
    return Error();
  }));
  for (const auto& f : files) {
    if (!dir.empty()) pack::testing::WriteFile(dir / f.path, f.data);
  }
  return out;
}

using Found = std::vector<std::pair<std::string, int>>;

// Listens by wire name, so found and search-done share one queue in order.
class SearchProbe {
 public:
  explicit SearchProbe(event::Bus& bus) : probe_(bus.NewClient("probe")) {
    probe_.Subscribe("game/found", events_);
    probe_.Subscribe("game/search-done", events_);
  }

  // The games one search found until its search-done, each as `name` puts
  // it with its state; a failure when search-done does not come in time.
  Found Collect(const std::function<std::string(const Info&)>& name) {
    Found found;
    while (auto ev = events_->PopFor(std::chrono::seconds(60), {})) {
      if (!ev->Data.has_value()) return found;  // search-done
      const Info& info = std::any_cast<const Info&>(ev->Data);
      EXPECT_EQ(ev->SenderName, "game");
      found.emplace_back(name(info), info.State.state);
    }
    ADD_FAILURE() << "no search-done";
    return found;
  }

 private:
  event::RawClient probe_;
  ChanPtr<event::Event> events_ = MakeChan<event::Event>(64);
};

}  // namespace nubrix::game::testing
