// An authenticator on a real bus with a scripted authentication API and a
// fake clock, and a probe client that sees everything it publishes.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "auth/authenticator.h"
#include "auth/topics.h"
#include "net/jsonrpc.h"
#include "../event/topic_probe.h"
#include "registry_test_env.h"

namespace nubrix::auth::testing {

using namespace std::chrono_literals;

inline constexpr char kMainUrl[] = "https://main.test/api";
inline constexpr char kFallbackUrl[] = "https://fallback.test/api";
inline constexpr char kUuidA[] = "11111111-2222-4333-8444-555555555555";

struct Call {
  std::string url;
  std::string method;
  nlohmann::ordered_json params;
};

// Answers per method, in order; the last answer of a method repeats.
class FakeApi {
 public:
  void Script(const std::string& method, std::vector<Result<std::string>> answers) {
    std::lock_guard lk(mu_);
    answers_[method] = std::deque<Result<std::string>>(answers.begin(), answers.end());
  }
  // Calls of `method` wait, as on a slow service, until released or
  // stopped.
  void Hold(const std::string& method) {
    std::lock_guard lk(mu_);
    held_ = method;
  }
  void Release() {
    std::lock_guard lk(mu_);
    held_.clear();
    cv_.notify_all();
  }
  Result<std::string> Answer(const std::string& url, const std::string& method, const nlohmann::ordered_json& params,
                             std::stop_token st = {}) {
    std::unique_lock lk(mu_);
    calls_.push_back({url, method, params});
    cv_.notify_all();
    if (!cv_.wait(lk, st, [&] { return held_ != method; })) return Error("stopped");
    auto& q = answers_[method];
    if (q.empty()) return Error("no answer scripted for " + method);
    Result<std::string> r = q.front();
    if (q.size() > 1) q.pop_front();
    return r;
  }
  // Waits (up to a few seconds, a safety net only) for the n-th call.
  Call WaitCall(size_t n) {
    std::unique_lock lk(mu_);
    cv_.wait_for(lk, 5s, [&] { return calls_.size() >= n; });
    if (calls_.size() < n) {
      ADD_FAILURE() << "call " << n << " never came";
      return {};
    }
    return calls_[n - 1];
  }
  size_t Count() {
    std::lock_guard lk(mu_);
    return calls_.size();
  }

 private:
  std::mutex mu_;  // guards held_, answers_, calls_
  std::condition_variable_any cv_;
  std::string held_;
  std::map<std::string, std::deque<Result<std::string>>> answers_;
  std::vector<Call> calls_;
};

inline Error ServiceError(const std::string& word) { return tools::MakeJsonRpcError({1, word, ""}); }
inline Error TransportError() { return Error("dial tcp 10.0.0.1:443: connection refused"); }

inline std::string AuthAnswer(const std::string& uuid, const std::string& at, const std::string& rt,
                              int64_t expire) {
  return nlohmann::json{{"uuid", uuid}, {"access_token", at}, {"refresh_token", rt}, {"expire", expire}}.dump();
}

class AuthHarness {
 public:
  AuthHarness() : bus_(event::NewBus(stop_.get_token())), probe_(bus_->NewClient("probe"), 64) {
    namespace t = topics::authenticator;
    probe_.Watch(t::kState, t::kWsUrl, t::kDisabled, t::kRequestQuit, t::kRequestWsUrl, t::kRequestConfirmLinkAccount,
                 t::kLinkedAccount, t::kLinkedAccounts, t::kLinkedAccountsFail, t::kUnlinkedAccount, t::kUnlinkAccountFail);
  }
  ~AuthHarness() { Stop(); }
  // The shared context ends; returns once the authenticator has stopped.
  void Stop() {
    stop_.request_stop();
    auth_.reset();
  }

  void Start(bool publish_start = true) {
    AuthenticatorOptions o;
    o.api_url = kMainUrl;
    o.api_failback_url = kFallbackUrl;
    o.storage = platform::SettingStorage(platform::kAgentRegistryKey);
    o.clock = clock_;
    o.call = [this](const std::string& url, const std::string& method, const nlohmann::ordered_json& params,
                    std::stop_token st) { return api.Answer(url, method, params, st); };
    o.device.sn = [] { return std::string("SN1"); };
    o.device.computer_name = [] { return std::string("PC1"); };
    o.device.user_name = [] { return std::string("player"); };
    o.device.info = [] { return std::string(R"({"branch":"pr","version":"5.2.3"})"); };
    o.send_error = [this](std::string_view text) {
      std::lock_guard lk(metrics_mu_);
      metrics_.emplace_back(text);
    };
    auth_ = std::make_unique<Authenticator>(stop_.get_token(), wg_, bus_->NewClient("authenticator"), o);
    if (publish_start) Publish(topics::authenticator::kStart);
  }

  // The probe plays the other components (a few seconds' safety net on
  // every read).
  template <class... A>
  void Publish(const A&... args) {
    probe_.Publish(args...);
  }
  template <class T>
  std::optional<T> Next(const event::Topic<T>& topic) {
    return probe_.Next(topic);
  }
  template <class T>
  bool Quiet(const event::Topic<T>& topic) {
    return probe_.Quiet(topic);
  }

  // Lets the retry task that is about to sleep do so, then moves time.
  void AdvanceRetry(std::chrono::seconds d) {
    ASSERT_TRUE(clock_->WaitForSleepers(2));  // the daily tick always sleeps
    clock_->Advance(d);
  }

  std::vector<std::string> Metrics() {
    std::lock_guard lk(metrics_mu_);
    return metrics_;
  }

  FakeApi api;
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();

 private:
  platform::testing::ScopedRegistryHome home_;
  std::stop_source stop_;
  WaitGroup wg_;
  std::shared_ptr<event::Bus> bus_;
  event::testing::TopicProbe probe_;
  std::mutex metrics_mu_;  // guards metrics_
  std::vector<std::string> metrics_;
  std::unique_ptr<Authenticator> auth_;
};

}  // namespace nubrix::auth::testing
