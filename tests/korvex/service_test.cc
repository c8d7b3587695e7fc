// The advertising client against the reference service over HTTPS: the
// filter round trip and the reports as the service receives them.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "devservice/launcher/launcher.h"
#include "korvex/client.h"
#include "log_capture.h"
#include "net/http_client.h"
#include "net_test_util.h"

namespace nubrix::korvex {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// The service keeps one growing list of calls, so the steps below depend on their order: each
// waits for the next total (2, 4, 5, 6, 7) and, from the view on, checks the newest entry by its
// index.
TEST(KorvexServiceTest, FilterRoundTripAndReportsReachTheService) {
  devservice::Launcher svc;
  ASSERT_FALSE(svc.Start(NUBRIX_DEVSERVICE_BINARY, {}));
  // Both variables lead the TLS library to the CA the service runs with. They are set before the
  // HTTP client is initialised and removed at the end, since the environment is shared by the
  // whole test process.
  setenv("SSL_CERT_FILE", svc.ca_file().c_str(), 1);
  setenv("SSL_CERT_DIR", std::filesystem::path(svc.ca_file()).parent_path().c_str(), 1);
  net::HttpClientOptions http;
  http.dial = net::testing::LoopbackDial();
  http.env = net::testing::FixedEnv({});
  net::InitHttpClient(std::move(http));
  net::testing::LogCapture log;

  auto admin = [&](const std::string& method, const std::string& path, const std::string& body = "") {
    auto [reply, err] = svc.Admin(method, path, body);
    // ASSERT works only in functions that return void, so this lambda has to use EXPECT.
    EXPECT_FALSE(err) << err.Text();
    // With exceptions switched off, a reply that is not JSON gives a discarded value instead of
    // throwing.
    return Json::parse(reply.body, nullptr, false);
  };
  // The service records calls as they come; wait (bounded) for the n-th.
  auto calls = [&](size_t n) {
    Json snap;
    // 300 tries, 20 ms apart, make at least six seconds. After that the list is returned as it is,
    // so callers check its size.
    for (int i = 0; i < 300; ++i) {
      snap = admin("GET", "/korvex");
      if (snap["calls"].size() >= n) break;
      std::this_thread::sleep_for(20ms);
    }
    return snap["calls"];
  };
  // SN-7 is also the serial number given to the client below, so its first read must return this
  // filter.
  ASSERT_EQ(admin("POST", "/korvex",
                  R"({"filters":{"SN-7":{"disable-advertisement":false,"disable-special-offers":true,)"
                  R"("disable-notifications":false}}})")["ok"],
            true);

  std::stop_source stop;
  WaitGroup wg;
  auto bus = event::NewBus(stop.get_token());
  event::Client test = bus->NewClient("test");
  event::Inbox<FilterParams> settings(4);
  test.Subscribe(topics::korvex::kSettings, settings);
  ClientOptions opts;
  opts.sn = "SN-7";
  opts.apiUrl = svc.BaseUrl() + "/korvex";
  opts.clickUrl = "https://click.test/?c=%s&k=%s";
  opts.imageUrl = "https://img.test/%s";
  opts.locale = [] { return std::string("de_DE"); };
  auto client = std::make_unique<Client>(stop.get_token(), wg, bus->NewClient("korvex"), std::move(opts));

  test.Publish(topics::korvex::kGetSettings);
  auto ev = settings.PopFor(30s, {});
  ASSERT_TRUE(ev);
  EXPECT_TRUE(ev->Data.Equals(FilterParams{false, true, false}));

  // Written, then read back as the service now has it.
  test.Publish(topics::korvex::kSetSettings, FilterParams{true, true, true});
  // The write has to reach the service before the next read is asked for. Two calls so far: the
  // first getSettings and this setSettings.
  ASSERT_EQ(calls(2).size(), 2u);
  test.Publish(topics::korvex::kGetSettings);
  ev = settings.PopFor(30s, {});
  ASSERT_TRUE(ev);
  EXPECT_TRUE(ev->Data.Equals(FilterParams{true, true, true}));

  test.Publish(topics::korvex::kUuid, auth::ParseUuid("6f1c2d3e-4a5b-4c6d-8e7f-0123456789ab").value);
  test.Publish(topics::korvex::kView, std::string("v-9"));
  // The UUID makes no call of its own, so the list is now get, set, get, view.
  Json got = calls(4);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[3]["method"], "view");
  test.Publish(topics::korvex::kPing);
  got = calls(5);
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[4]["method"], "ping");
  EXPECT_EQ(got[4]["params"],
            Json::parse(R"({"aid":"6f1c2d3e-4a5b-4c6d-8e7f-0123456789ab","sn":"SN-7","locale":"de_DE"})"));
  test.Publish(topics::korvex::kGamesDownloaded, GamesDownloaded{{12, 3600}});
  got = calls(6);
  ASSERT_EQ(got.size(), 6u);
  EXPECT_EQ(got[5]["params"]["downloaded"], Json::parse(R"({"12":3600})"));

  // The service refuses to save: the failure is logged, the task goes on.
  ASSERT_EQ(admin("POST", "/rpc",
                  R"({"method":"setSettings","path":"/korvex","error":{"code":5,"message":"busy"},"times":1})")["ok"],
            true);
  test.Publish(topics::korvex::kSetSettings, FilterParams{});
  test.Publish(topics::korvex::kView, std::string("after"));
  got = calls(7);
  ASSERT_EQ(got.size(), 7u);
  // The refused save is not in the list: the seventh entry is already the view published after it.
  EXPECT_EQ(got[6]["params"]["id"], "after");
  EXPECT_TRUE(log.Contains("[ERROR] Save korvex settings fail busy"));

  // The client's tasks use the bus and the wait group, which are locals here, so they are ended
  // and waited for before the scope closes.
  stop.request_stop();
  client.reset();
  wg.Wait();
  unsetenv("SSL_CERT_FILE");
  unsetenv("SSL_CERT_DIR");
}

}  // namespace
}  // namespace nubrix::korvex
