/*
 * Checks how failing entries are rested and how a dial walks its list, without network or real
 * waiting. The fixture gives FallbackDialer four scripted entries in a fixed order; each answers
 * from its own results queue, while its rest periods come from the real FailBackState. The entries
 * share one FakeClock, so a test passes through a rest by calling Advance.
 */
#include "net/dial.h"

#include <gtest/gtest.h>

#include <deque>
#include <mutex>

#include "log/log.h"
#include "log_capture.h"

namespace nubrix::net {
namespace {

using namespace std::chrono_literals;

// An entry whose answers the test scripts; the rest rules are the real ones.
class ScriptedEntry : public DialerFailBackInterface, protected FailBackState {
 public:
  ScriptedEntry(std::string name, std::shared_ptr<Clock> clock) : FailBackState(std::move(clock)), name_(std::move(name)) {}
  bool Available() override { return FailBackState::Available(); }
  Result<NetConn> DialContext(const std::string& network, const std::string& address, std::stop_token) override {
    calls.push_back(network + " " + address);
    // A call beyond the script gets an error, never a connection by accident.
    if (results.empty()) return Error("no script");
    Error e = results.front();
    results.pop_front();
    if (e) return e;
    // No socket is behind this connection; its address is what the "Connected" log line shows.
    return NetConn(kInvalidSocket, "127.0.0.1:9");
  }
  void Fail() override { FailBackState::Fail(); }
  void Success() override { FailBackState::Success(); }
  const std::string& GetName() const override { return name_; }

  std::deque<Error> results;  // an empty Error is a success
  std::vector<std::string> calls;

 private:
  std::string name_;
};

// The table probes both sides of each limit: 3 and 10 failures rest the state for 120 s, 11 for
// 600 s. The clock stands still between the failures, so the seconds count from the last one.
TEST(FailBackStateTest, RestsAfterThreeAndElevenFailures) {
  auto clock = std::make_shared<FakeClock>();
  struct Case {
    int fails;
    int seconds_later;
    bool available;
  } cases[] = {
      {2, 0, true},     {3, 0, false},   {3, 119, false}, {3, 120, true},  {10, 119, false},
      {10, 120, true},  {11, 120, false}, {11, 599, false}, {11, 600, true}, {0, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.fails << " failures, " << c.seconds_later << " s later");
    // A new state per case starts with no failures; the shared clock just runs on, as only the
    // time since the failures matters.
    FailBackState state(clock);
    for (int i = 0; i < c.fails; ++i) state.Fail();
    clock->Advance(std::chrono::seconds(c.seconds_later));
    EXPECT_EQ(state.Available(), c.available);
    // In cases still resting, such as 11 failures after 599 s, this shows that one success ends
    // the rest early.
    state.Success();
    EXPECT_TRUE(state.Available());
  }
}

class FallbackDialerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_ = std::make_shared<FakeClock>();
    std::vector<std::unique_ptr<DialerFailBackInterface>> entries;
    for (const char* name : {"doh", "default", "yandex", "google"}) {
      auto e = std::make_unique<ScriptedEntry>(name, clock_);
      // Taken before the move; the pointer stays good as long as dialer_ keeps the entry.
      entries_.push_back(e.get());
      entries.push_back(std::move(e));
    }
    dialer_ = std::make_unique<FallbackDialer>(std::move(entries));
  }

  std::shared_ptr<FakeClock> clock_;
  std::vector<ScriptedEntry*> entries_;
  std::unique_ptr<FallbackDialer> dialer_;
  testing::LogCapture log_;
};

// Entries are tried in order until one connects; each failure counts
// against its entry and name-resolution failures are logged as such.
TEST_F(FallbackDialerTest, MovesDownTheListAndLogs) {
  entries_[0]->results = {Error("dial tcp4: doh empty response", LookupError{})};
  // Without a LookupError inside, this refusal gets no line of its own in the log expected below.
  entries_[1]->results = {Error("dial tcp4 10.0.0.1:443: connect: connection refused")};
  entries_[2]->results = {Error()};
  auto [conn, err] = dialer_->Dial("tcp", "api.example:443", {});
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(entries_[0]->calls, std::vector<std::string>{"tcp4 api.example:443"});
  EXPECT_EQ(entries_[3]->calls.size(), 0u);
  EXPECT_EQ(log_.Lines(), (std::vector<std::string>{
                              "[DEBUG] Dial tcp4 api.example:443",
                              "[ERROR] Lookup error: dial tcp4: doh empty response (by:doh)",
                              "[DEBUG] Connected api.example:443 -> 127.0.0.1:9 (resolver:yandex)",
                          }));
}

// Three failed dials rest every entry for 120 s; then a dial fails at once
// with "no dial" without touching any entry, and after the rest all are
// tried again.
TEST_F(FallbackDialerTest, RestingEntriesAreSkipped) {
  for (int round = 0; round < 3; ++round) {
    // One refusal per entry and round, so 3 calls each at the end means every round reached all
    // four.
    for (auto* e : entries_) e->results = {Error("refused")};
    auto [conn, err] = dialer_->Dial("tcp4", "h:1", {});
    ASSERT_EQ(err.Text(), "refused");
  }
  for (auto* e : entries_) EXPECT_EQ(e->calls.size(), 3u);
  log_.Clear();
  clock_->Advance(119s);
  auto [conn, err] = dialer_->Dial("tcp", "h:1", {});
  EXPECT_EQ(err.Text(), "no dial");
  for (auto* e : entries_) EXPECT_EQ(e->calls.size(), 3u);
  EXPECT_EQ(log_.Lines(), (std::vector<std::string>{"[DEBUG] Dial tcp4 h:1", "[ERROR] Fail dial to h:1: no dial"}));

  clock_->Advance(1s);
  // The 120 s are now up. The first entry connects, and its count goes from 3 to 4.
  entries_[0]->results = {Error()};
  auto [conn2, err2] = dialer_->Dial("tcp", "h:1", {});
  EXPECT_FALSE(err2) << err2.Text();
  EXPECT_EQ(entries_[0]->calls.size(), 4u);
}

TEST_F(FallbackDialerTest, CancellationDoesNotCountAsFailure) {
  entries_[0]->results = {MakeCancelError()};
  auto [conn, err] = dialer_->Dial("tcp", "h:1", {});
  EXPECT_TRUE(err.Is<CancelError>());
  EXPECT_EQ(entries_[1]->calls.size(), 0u);
  // With the dial above this makes four cancellations, one more than the three failures that would
  // rest the entry.
  for (int i = 0; i < 3; ++i) {
    entries_[0]->results = {MakeCancelError()};
    EXPECT_TRUE(dialer_->Dial("tcp", "h:1", {}).err.Is<CancelError>());
  }
  EXPECT_TRUE(entries_[0]->Available());
}

}  // namespace
}  // namespace nubrix::net
