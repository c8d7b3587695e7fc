// The launcher's play sessions and error reports as the reference service's
// telemetry endpoint receives them, through the real telemetry connection.
#include <gtest/gtest.h>

#include <filesystem>

#include "game/launcher/launcher.h"
#include "game/launcher/launcher_topics.h"
#include "link_harness.h"
#include "metrics/connection.h"
#include "metrics/send/send.h"
#include "metrics/send/session.h"
#include "metrics/topics.h"
#include "../pack/content_test_package.h"
#include "../platform/platform_test_env.h"

namespace nubrix::game {
namespace {

namespace fs = std::filesystem;
using namespace ws::testing;
using pack::testing::TempDir;

constexpr uint16_t kPid = 5;

ExecutableConfig Program(const std::string& name, const std::string& out, int code) {
  ExecutableConfig e;
  e.path = "bin/" + name;
  e.arguments = std::vector<std::string>{"record", out, std::to_string(code)};
  return e;
}

TEST(LauncherTelemetry, SessionsAndErrorReportsReachTheService) {
  platform::testing::ScopedUserHome home;
  Service svc;
  metrics::ResetSendQueueForTest();
  metrics::ResetSessionQueueForTest();
  TempDir game;
  fs::create_directories(game.path() / "bin");
  for (const char* name : {"pre", "main"}) fs::copy_file(GAME_TEST_PROGRAM, game.path() / "bin" / name);

  const auto& state = topics::metrics::kState;
  const auto& done = topics::launcher::kDone;
  Probe probe(state, done);
  WaitGroup wg;
  auto dialer = LoopbackWsDialer();
  metrics::ConnectionOptions o;
  o.dialer = dialer.get();
  auto conn = metrics::Init(probe.ctx(), wg, probe.bus().NewClient("metrics"), svc.WsUrl("/metrics") + "?app=%s",
                            "launcher", "5.2.3", "beta", "SN1", o);
  ASSERT_EQ(probe.Next(state), true);
  // Session and error reports go through the defaults: telemetry itself.
  auto launcher = NewLauncher(probe.ctx(), wg, probe.bus().NewClient("launcher"));

  const Json start = Json::parse(R"({"action":"play-start","data":{"pid":5,"sid":77}})");
  const Json stop = Json::parse(R"({"action":"play-stop","data":{"pid":5,"sid":77}})");
  struct Case {
    const char* name;
    int pre_code;  // -1: no pre-launch program
    std::vector<Json> errors;
  } cases[] = {
      {"a game that runs", -1, {}},
      {"a pre-launch program that fails", 2, {Json::parse(R"({"action":"error","data":{"error":"pre-fail-5"}})")}},
  };
  uint64_t seen = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LaunchRequest r;
    r.Pid = kPid;
    r.Location = game.str();
    r.DistributiveId = "b1";
    r.Args.Pid = kPid;
    r.Args.Locale = "en_US";
    r.Args.Sid = "77";
    r.Config.main = Program("main", (game.path() / "main.txt").string(), 0);
    if (c.pre_code >= 0) r.Config.pre = Program("pre", (game.path() / "pre.txt").string(), c.pre_code);
    probe.Publish(topics::launcher::kRequest, r);
    ASSERT_EQ(probe.Next(done, 30s), kPid);

    const size_t want = 2 + c.errors.size();
    std::vector<Json> got;
    uint64_t last = seen;
    ASSERT_TRUE(svc.Eventually([&] {
      got.clear();
      const Json all = svc.Admin("GET", "/telemetry?after=" + std::to_string(seen));
      for (const Json& m : all["messages"]) {
        got.push_back(m["message"]);
        last = m["seq"].get<uint64_t>();
      }
      return got.size() >= want;
    })) << Json(got).dump();
    ASSERT_EQ(got.size(), want) << Json(got).dump();
    seen = last;
    // Sessions and errors travel in two queues, so only the session's own
    // order is fixed: it starts before it stops.
    auto at = [&](const Json& m) { return std::find(got.begin(), got.end(), m) - got.begin(); };
    EXPECT_LT(at(start), at(stop));
    EXPECT_LT(at(stop), static_cast<ptrdiff_t>(got.size()));
    for (const Json& e : c.errors) EXPECT_LT(at(e), static_cast<ptrdiff_t>(got.size())) << e.dump();
  }
  launcher.reset();
  probe.Stop();
  conn.reset();
  metrics::ResetSendQueueForTest();
  metrics::ResetSessionQueueForTest();
}

}  // namespace
}  // namespace nubrix::game
