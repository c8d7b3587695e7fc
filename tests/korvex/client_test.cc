/*
 * Drives a korvex client over an in-process event bus and checks both the API calls it makes and
 * the events it publishes. A test publishes a topic through the harness; the client turns it into
 * an API call, which a recorder queues and answers from a scripted map. Calls are read back in
 * order with NextCall, events through a queue made by Listen. Handling is asynchronous, so a test
 * that has to show that nothing happened calls Barrier first and then looks at the queue or at
 * skipped.
 */
#include "korvex/client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

#include "log_capture.h"

#include "../event/raw_client.h"

namespace nubrix::korvex {
namespace {

using namespace std::chrono_literals;
namespace t = topics::korvex;

// One recorded API request. The params stay an ordered_json so that dump() and Keys show the
// members in the order the client wrote them, not sorted by name.
struct Call {
  std::string url, method;
  nlohmann::ordered_json params;
};

std::vector<std::string> Keys(const nlohmann::ordered_json& j) {
  std::vector<std::string> out;
  for (auto it = j.begin(); it != j.end(); ++it) out.push_back(it.key());
  return out;
}

// The korvex client on a bus of its own, with the API replaced by a
// recorder that answers each method as scripted.
class Harness {
 public:
  Harness() {
    ClientOptions opts;
    opts.sn = "SN-1";
    opts.apiUrl = "https://korvex.test/pellix/json.php";
    opts.clickUrl = "https://click.test/?c=%s&k=%s";
    opts.imageUrl = "https://img.test/%s";
    // The client may ask for the locale while the test thread is inside SetLocale, hence the lock.
    opts.locale = [this] {
      std::lock_guard lk(mu_);
      return locale_;
    };
    opts.call = [this](const std::string& url, const std::string& method, const nlohmann::ordered_json& params,
                       std::stop_token) -> Result<std::string> {
      // Recorded before the answer is looked up, and with TryPush, so the client does not wait for
      // the test to read its calls.
      calls_->TryPush(Call{url, method, params});
      std::lock_guard lk(mu_);
      auto it = answers_.find(method);
      // A method without a script gets the JSON text null and no error, so a test only scripts the
      // answers it cares about.
      return it == answers_.end() ? Result<std::string>(std::string("null")) : it->second;
    };
    client_ = std::make_unique<Client>(stop_.get_token(), wg_, bus_->NewClient("korvex"), std::move(opts));
  }
  ~Harness() {
    // The callbacks given to the client use this object's members, so its tasks have to be over
    // before those go: request the stop, drop the client, then wait for the group.
    stop_.request_stop();
    client_.reset();
    wg_.Wait();
  }

  // The answer stays in force for every later call of the method until it is replaced.
  void Answer(const std::string& method, Result<std::string> r) {
    std::lock_guard lk(mu_);
    answers_[method] = std::move(r);
  }
  void SetLocale(std::string l) {
    std::lock_guard lk(mu_);
    locale_ = std::move(l);
  }
  template <class... A>
  void Publish(const A&... args) {
    test_.Publish(args...);
  }

  std::optional<Call> NextCall() { return calls_->PopFor(10s, {}); }
  // Every event published before this has been handled once it returns:
  // two view reports in a row can only both be handled after every queue
  // that was ready before the first one.
  void Barrier() {
    for (const char* id : {"barrier-1", "barrier-2"}) {
      Publish(t::kView, std::string(id));
      for (;;) {
        // Reading uses the calls up: whatever came ahead of the awaited view moves to skipped, and
        // NextCall will not return it again.
        auto c = NextCall();
        ASSERT_TRUE(c);
        // The id is compared too, so a view report that a test published itself is not taken for
        // the barrier's.
        if (c->method == "view" && c->params["id"] == id) break;
        skipped.push_back(*c);
      }
    }
  }
  // One queue for the topics, by wire name, so their order shows.
  ChanPtr<event::Event> Listen(std::initializer_list<const char*> topics) {
    auto ch = MakeChan<event::Event>(10);
    for (const char* t : topics) event::RawClient(test_).Subscribe(t, ch);
    Barrier();  // the subscriptions are in place
    return ch;
  }

  std::vector<Call> skipped;  // calls that came before a barrier's views

 private:
  // The order of these members matters: bus_ takes its token from stop_ and test_ is made from
  // bus_, each in its initializer.
  std::stop_source stop_;
  std::shared_ptr<event::Bus> bus_ = event::NewBus(stop_.get_token());
  event::Client test_ = bus_->NewClient("test");
  WaitGroup wg_;
  ChanPtr<Call> calls_ = MakeChan<Call>(100);
  std::mutex mu_;  // guards locale_ and answers_
  std::string locale_ = "en_US";
  std::map<std::string, Result<std::string>> answers_;
  std::unique_ptr<Client> client_;
};

constexpr char kAid[] = "6f1c2d3e-4a5b-4c6d-8e7f-0123456789ab";

// Neither report goes out while the client has no agent UUID. Once it has one, both carry it as
// aid, followed by the serial number and the locale.
TEST(KorvexClient, PingAndDownloadedGamesWaitForTheAgentsIdentity) {
  Harness h;
  h.Publish(t::kPing);
  h.Publish(t::kGamesDownloaded, GamesDownloaded{{12, 3600}});
  h.Barrier();
  // The text after << is evaluated only when the check fails, so skipped[0] is not touched while
  // the list is empty.
  EXPECT_TRUE(h.skipped.empty()) << h.skipped[0].method;

  h.Publish(t::kUuid, auth::ParseUuid(kAid).value);
  h.Barrier();  // the identity is taken before the next ping
  h.SetLocale("ru_RU");
  h.Publish(t::kPing);
  auto c = h.NextCall();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->url, "https://korvex.test/pellix/json.php");
  EXPECT_EQ(c->method, "ping");
  EXPECT_EQ(c->params.dump(), R"({"aid":"6f1c2d3e-4a5b-4c6d-8e7f-0123456789ab","sn":"SN-1","locale":"ru_RU"})");

  h.SetLocale("ja_JP");  // read at the time of each call
  h.Publish(t::kGamesDownloaded, GamesDownloaded{{12, 3600}, {7, 5}});
  c = h.NextCall();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->method, "GameDownloaded");
  EXPECT_EQ(Keys(c->params), (std::vector<std::string>{"aid", "sn", "locale", "downloaded"}));
  EXPECT_EQ(c->params["locale"], "ja_JP");
  // Published as 12 then 7, the games come out in numeric order; sorted as text, "12" would stand
  // before "7".
  EXPECT_EQ(c->params["downloaded"].dump(), R"({"7":5,"12":3600})");

  // Failures change nothing: the next ping still goes out.
  h.Answer("ping", Error("connection refused"));
  h.Publish(t::kPing);
  // The scripted error still holds, so both pings fail; that the second is recorded shows the
  // client outlived the first failure.
  h.Publish(t::kPing);
  for (int i = 0; i < 2; ++i) {
    c = h.NextCall();
    ASSERT_TRUE(c);
    EXPECT_EQ(c->method, "ping");
  }
}

// No UUID is published here: a view report does not wait for the identity, and the id is its only
// parameter.
TEST(KorvexClient, ViewReportCarriesTheViewId) {
  Harness h;
  h.Publish(t::kView, std::string("view-42"));
  auto c = h.NextCall();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->method, "view");
  EXPECT_EQ(c->params.dump(), R"({"id":"view-42"})");
}

TEST(KorvexClient, SettingsAreReadAndWritten) {
  // Declared before the harness, so it is destroyed after it and stays in place until the client
  // has stopped.
  net::testing::LogCapture log;
  Harness h;
  auto settings = h.Listen({"korvex/settings"});

  h.Answer("getSettings",
           std::string(R"({"filter":{"disable-advertisement":true,"disable-special-offers":false,)"
                       R"("disable-notifications":true}})"));
  h.Publish(t::kGetSettings);
  auto c = h.NextCall();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->params.dump(), R"({"sn":"SN-1"})");
  auto ev = settings->PopFor(10s, {});
  ASSERT_TRUE(ev);
  // The payload travels in a std::any; this form of the cast throws if it holds another type.
  const auto& f = std::any_cast<const FilterParams&>(ev->Data);
  // The three flags stand for advertisement, special offers and notifications, in the order of the
  // JSON members.
  EXPECT_TRUE(f.Equals(FilterParams{true, false, true}));

  // An error, an answer that is no object, a filter of the wrong shape:
  // nothing is published, so the settings window keeps its group disabled.
  const Result<std::string> bad[] = {Error("timeout"), std::string("[1]"), std::string(R"({"other":1})"),
                                     std::string(R"({"filter":{"disable-advertisement":"yes"}})")};
  for (const auto& answer : bad) {
    h.Answer("getSettings", answer);
    h.Publish(t::kGetSettings);
    // This also takes the getSettings calls out of the queue, so the next NextCall returns the
    // setSettings call. With each request handled, TryPop needs no waiting time.
    h.Barrier();
  }
  EXPECT_FALSE(settings->TryPop());

  log.Clear();
  h.Publish(t::kSetSettings, FilterParams{false, true, false});
  c = h.NextCall();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->method, "setSettings");
  EXPECT_EQ(c->params.dump(),
            R"({"sn":"SN-1","filter":{"disable-advertisement":false,"disable-special-offers":true,)"
            R"("disable-notifications":false}})");
  // The result is logged after the API has answered, so having seen the call is not enough; the
  // barrier waits for the handler to finish.
  h.Barrier();
  EXPECT_TRUE(log.Contains("[DEBUG] Saved korvex settings {false true false}"));

  h.Answer("setSettings", Error("service unavailable"));
  h.Publish(t::kSetSettings, FilterParams{});
  h.Barrier();
  EXPECT_TRUE(log.Contains("[ERROR] Save korvex settings fail service unavailable"));
}

TEST(KorvexClient, BannerListsArePublishedWindowThenToastThenDownloaded) {
  Harness h;
  auto shown = h.Listen({"korvex/show-window-banners", "korvex/show-toast-banners",
                         "korvex/show-game-downloaded-banners"});
  // A toast comes first in the push, yet the window list must be published first: the order goes
  // by kind. Within a list the push's own order holds, t1 before t2.
  h.Publish(t::kBanners, std::vector<ws::Banner>{
                                  {"t1", "toast", "camp", "1.png", "one", 0},
                                  {"w1", "window", "camp", "w.png", "", 0},
                                  {"t2", "toast", "camp", "2.png", "two", 0},
                              });
  auto ev = shown->PopFor(10s, {});
  ASSERT_TRUE(ev);
  // Given a pointer, any_cast returns null for another type, so a list published out of turn fails
  // the assertion instead of throwing.
  const auto* window = std::any_cast<std::vector<WindowBanner>>(&ev->Data);
  ASSERT_TRUE(window);
  ASSERT_EQ(window->size(), 1u);
  // The banner's third field, camp, fills the first %s of the click template and its id, w1, the
  // second.
  EXPECT_EQ((*window)[0].HrefUrl, "https://click.test/?c=camp&k=w1");
  ev = shown->PopFor(10s, {});
  ASSERT_TRUE(ev);
  const auto* toast = std::any_cast<std::vector<ToastBanner>>(&ev->Data);
  ASSERT_TRUE(toast);
  ASSERT_EQ(toast->size(), 2u);
  EXPECT_EQ((*toast)[0].Text, "one");
  EXPECT_EQ((*toast)[1].ImageUrl, "https://img.test/2.png");

  // No empty list is published: the next event is the following push's.
  h.Publish(t::kBanners, std::vector<ws::Banner>{{"x", "banner", "c", "p", "", 0}});
  h.Publish(t::kBanners, std::vector<ws::Banner>{{"g1", "game-downloaded", "c", "g.png", "done", 9}});
  ev = shown->PopFor(10s, {});
  ASSERT_TRUE(ev);
  const auto* downloaded = std::any_cast<std::vector<GameDownloadedBanner>>(&ev->Data);
  ASSERT_TRUE(downloaded);
  ASSERT_EQ(downloaded->size(), 1u);
  EXPECT_EQ((*downloaded)[0].Pid, 9);
  // Empty window or toast lists for this push would have been published by now, so the empty queue
  // shows they were left out.
  h.Barrier();
  EXPECT_FALSE(shown->TryPop());
}

}  // namespace
}  // namespace nubrix::korvex
