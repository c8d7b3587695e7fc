#include "ws/link/link_reader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace nubrix::ws {
namespace {

using namespace std::chrono_literals;

// A link whose frames and pings the test hands in; a read waits for them
// until the link is closed.
class ScriptedLink : public net::WsConn {
 public:
  void Deliver(net::WsMessageType type, std::string data) {
    std::lock_guard lk(mu_);
    frames_.push_back({type, std::move(data)});
    cv_.notify_all();
  }
  void Ping() {
    std::function<void(std::string_view)> h;
    {
      std::lock_guard lk(mu_);
      h = ping_;
    }
    if (h) h("p");
  }
  bool closed() {
    std::lock_guard lk(mu_);
    return closed_;
  }

  Result<net::WsMessage> ReadMessage() override {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return closed_ || !frames_.empty(); });
    if (closed_) return Error("use of closed network connection");
    net::WsMessage m = std::move(frames_.front());
    frames_.pop_front();
    return m;
  }
  Error WriteMessage(net::WsMessageType, std::string_view, std::chrono::milliseconds) override { return {}; }
  void SetPingHandler(std::function<void(std::string_view)> handler) override {
    std::lock_guard lk(mu_);
    ping_ = std::move(handler);
  }
  Error WriteClose(uint16_t, std::string_view, std::chrono::milliseconds) override { return {}; }
  void Close() override {
    std::lock_guard lk(mu_);
    closed_ = true;
    cv_.notify_all();
  }
  const net::WsHandshakeResponse& HandshakeResponse() const override { return handshake_; }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<net::WsMessage> frames_;
  std::function<void(std::string_view)> ping_;
  bool closed_ = false;
  net::WsHandshakeResponse handshake_;
};

struct Reading {
  explicit Reading(std::stop_token st = {}) {
    thread = std::jthread([this, st] {
      ended = ReadLink(link, clock, 60s, [this](std::string t) {
        std::lock_guard lk(mu);
        texts.push_back(std::move(t));
      }, st);
      done = true;
    });
  }
  ~Reading() { link.Close(); }  // a test that failed early still ends the reading
  std::vector<std::string> Texts() {
    std::lock_guard lk(mu);
    return texts;
  }

  FakeClock clock;
  ScriptedLink link;
  std::mutex mu;
  std::vector<std::string> texts;
  Error ended;
  std::atomic<bool> done{false};
  std::jthread thread;  // last: ends before the rest goes
};

// The watch counts on the clock from the start and from each ping: a ping
// just before the deadline keeps the link a whole wait more, and a silent
// wait closes it at the moment it ends.
TEST(LinkReaderTest, EachPingRestartsTheWaitAndASilentWaitClosesTheLink) {
  Reading r;
  ASSERT_TRUE(r.clock.WaitForSleepers(1));  // the watch
  r.clock.Advance(59s);
  r.link.Ping();
  // Past the first deadline: the watch wakes, finds the later one and
  // sleeps again instead of closing.
  r.clock.Advance(2s);
  ASSERT_TRUE(r.clock.WaitForWakeups(1));
  ASSERT_TRUE(r.clock.WaitForSleepers(1));
  EXPECT_FALSE(r.link.closed());
  r.clock.Advance(57s);  // one second before the ping's deadline
  EXPECT_FALSE(r.link.closed());
  r.clock.Advance(1s);
  r.thread.join();
  EXPECT_TRUE(r.link.closed());
  EXPECT_TRUE(r.ended);
}

TEST(LinkReaderTest, TextFramesReachTheHandlerOthersNotAndAStopClosesTheLink) {
  std::stop_source stop;
  Reading r(stop.get_token());
  r.link.Deliver(net::WsMessageType::kBinary, "bin");
  r.link.Deliver(net::WsMessageType::kText, "one");
  r.link.Deliver(net::WsMessageType::kText, "two");
  for (int i = 0; i < 500 && r.Texts().size() < 2; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(r.Texts(), (std::vector<std::string>{"one", "two"}));
  EXPECT_FALSE(r.done);
  stop.request_stop();
  r.thread.join();
  EXPECT_TRUE(r.link.closed());
  EXPECT_TRUE(r.ended);
  EXPECT_EQ(r.clock.Sleepers(), 0);  // the watch ended with the reading
}

}  // namespace
}  // namespace nubrix::ws
