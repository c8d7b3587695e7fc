// Discovery against the reference service: descriptors fetched over HTTPS
// decide the state of games found in each of the four sources.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <tuple>

#include "devservice/launcher/launcher.h"
#include "game/discovery/discovery.h"
#include "game/registry/game_registry.h"
#include "platform/registry/registry.h"
#include "../net/net_test_util.h"
#include "../pack/content_test_package.h"
#include "../platform/platform_test_env.h"
#include "search_probe.h"

namespace nubrix::game {
namespace {

namespace fs = std::filesystem;
using pack::testing::TempDir;
using pack::testing::WriteFile;
using testing::Found;
using testing::SearchProbe;
using testing::WriteInfo;

TEST(DiscoveryServiceTest, FourSourcesAgainstTheServicesDescriptors) {
  platform::testing::ScopedUserHome home;
  TempDir distr, data, certs, games, elsewhere;
  // The service's descriptors on the "pr" branch.
  for (auto [pid, id] : {std::pair<int, const char*>{101, "b1"}, {102, "b2"}, {103, "b3"}, {104, "b4"}, {105, "b5"}}) {
    WriteFile(distr.path() / std::to_string(pid) / "pr/linux-amd64.json",
              R"({"pid":)" + std::to_string(pid) + R"(,"titles":{"en_US":"G"},"install":{"id":")" + id +
                  R"(","directory":"G"}})");
  }
  // Outside the games folder a game counts as installed once its files
  // are the build's: here builds of one file each, in place.
  for (auto [game, build, folder] : {std::tuple<const char*, const char*, const char*>{"101", "b1", "reg"},
                                     {"104", "b0", "old"},
                                     {"105", "b5", "desk"}}) {
    WriteFile(distr.path() / game / build / "linux-amd64.meta",
              testing::ServedManifest({{"g", game}}, elsewhere.path() / folder));
  }
  devservice::Launcher svc;
  ASSERT_FALSE(svc.Start(NUBRIX_DEVSERVICE_BINARY, {"--data-dir", data.str(), "--distr", distr.str()}));
  home.env().Set("SSL_CERT_FILE", svc.ca_file());
  home.env().Set("SSL_CERT_DIR", certs.str());
  auto http = net::testing::LoopbackClient();

  // Registry: 101 installed and current. Games folder: 102 left by another
  // installer, 103 incomplete. Earlier program: 104 on an older build.
  // Desktop: a shortcut into 105, current.
  WriteInfo(elsewhere.path() / "reg", 101, "b1");
  ASSERT_FALSE(RegisterGame(101, (elsewhere.path() / "reg").string()));
  WriteFile(games.path() / "a-adopt/launchpoint.json", R"({"pid":102,"provider":"nubrix"})");
  WriteInfo(games.path() / "b-half", 103, "");
  WriteInfo(elsewhere.path() / "old", 104, "b0");
  {
    auto [k, err] = platform::CreateRegistryKey(platform::RegistryRoot::kCurrentUser, kApGamesKeyPath);
    ASSERT_FALSE(err);
    ASSERT_FALSE(k.SetString("104", "\"" + (elsewhere.path() / "old/game.exe").string() + "\""));
  }
  WriteInfo(elsewhere.path() / "desk", 105, "b5");
  fs::path desktop = fs::path(home.dir()) / "Desktop";
  WriteFile(desktop / "G.desktop",
            "[Desktop Entry]\nType=Application\nName=G\nExec=" + (elsewhere.path() / "desk/game").string() + "\n");

  DiscoveryEnv env;
  env.download_base_url = [&] { return svc.BaseUrl() + "/distr"; };
  env.branch = [] { return std::string("pr"); };
  env.games_dir = [&] { return games.str(); };
  env.desktop_dir = [&] { return desktop.string(); };
  env.os_id = "linux";
  env.arch_id = "amd64";
  env.http = http.get();

  std::stop_source stop;
  auto bus = event::NewBus(stop.get_token());
  SearchProbe probe(*bus);
  auto run = [&] {
    Discovery discovery(env);
    discovery.Search(bus->NewClient("game"));
    return probe.Collect([](const Info& info) {
      return std::to_string(info.Pid) + " " + fs::path(info.Location).filename().string();
    });
  };

  EXPECT_EQ(run(), (Found{{"101 reg", 6}, {"102 a-adopt", 11}, {"103 b-half", 3}, {"104 old", 7}, {"105 desk", 6}}));
  // The launch point has been adopted. With the service unreachable for
  // 104 its files cannot be checked: outside the games folder it then
  // needs a check (inside, its local descriptor would stand).
  ASSERT_FALSE(svc.Admin("POST", "/knobs", R"({"prefix":"/distr/104/","status":500})").err);
  EXPECT_EQ(run(), (Found{{"101 reg", 6}, {"102 a-adopt", 3}, {"103 b-half", 3}, {"104 old", 11}, {"105 desk", 6}}));
}

}  // namespace
}  // namespace nubrix::game
