// An in-memory HTTP client for pipeline tests: serves byte strings by URL
// with Range support, records every request and can misbehave on demand.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "net/http_client.h"

namespace nubrix::pack::testing {

// kOutOfMemory throws std::bad_alloc from the request, as an allocation
// that fails deep inside a task would.
enum class Fault { kNone, kStatus500, kIgnoreRange, kWrongLength, kDropMidBody, kStall, kCorruptByte, kOutOfMemory };

// What a response delivers, not what was asked for: a body that drops midway is recorded up to the
// drop. Requests answered with 404 or 500 leave no entry.
struct ServedRange {
  std::string url;
  uint64_t begin = 0;
  uint64_t end = 0;  // exclusive
};

// mu_ guards the client's fields, while bodies are read after Do has returned and share just the
// gate, which has its own mutex. Where both are needed, mu_ is taken first.
class FakeHttp : public net::HttpClient {
 public:
  void Serve(const std::string& url, std::string bytes) {
    std::lock_guard lk(mu_);
    files_[url] = std::move(bytes);
  }
  // Decides the fault of the n-th request (counting from 0).
  void SetFaults(std::function<Fault(int n)> f) {
    std::lock_guard lk(mu_);
    faults_ = std::move(f);
  }
  std::vector<ServedRange> Ranges() {
    std::lock_guard lk(mu_);
    return ranges_;
  }
  int Requests() {
    std::lock_guard lk(mu_);
    return requests_;
  }
  // Holds every body of `url` at its first read until `n` bodies of it
  // have been open at once (or `wait` has passed), so that a test sees how
  // many requests a client keeps in flight: MostOpen() is then that number.
  void HoldUntilOpen(const std::string& url, int n, std::chrono::milliseconds wait) {
    // Only bodies made after this call join the new gate; earlier ones keep theirs alive through
    // their shared_ptr.
    std::lock_guard lk(mu_);
    gate_ = std::make_shared<Gate>();
    gate_->url = url;
    gate_->target = n;
    gate_->wait = wait;
  }
  int MostOpen() {
    std::lock_guard lk(mu_);
    if (!gate_) return 0;
    std::lock_guard glk(gate_->mu);
    return gate_->most;
  }

  Result<net::HttpResponse> Do(const net::HttpRequest& req, std::stop_token st) override {
    std::lock_guard lk(mu_);
    int n = requests_++;
    // The callback runs with mu_ held, so it must not call this client's methods, which would lock
    // mu_ again.
    Fault fault = faults_ ? faults_(n) : Fault::kNone;
    if (fault == Fault::kOutOfMemory) throw std::bad_alloc();
    net::HttpResponse resp;
    auto it = files_.find(req.url);
    if (it == files_.end() || fault == Fault::kStatus500) {
      // An unknown URL stays a 404 even when the fault asks for a 500.
      resp.status = it == files_.end() ? 404 : 500;
      resp.content_length = 0;
      resp.body = std::make_unique<Body>(std::string(), st, std::nullopt, false);
      return resp;
    }
    const std::string& data = it->second;
    uint64_t begin = 0, end = data.size();
    bool ranged = false;
    for (auto& [k, v] : req.headers) {
      unsigned long long a = 0, b = 0;
      // Only the closed form with both ends is understood; any other Range value gets the whole
      // file with status 200.
      if (k == "Range" && std::sscanf(v.c_str(), "bytes=%llu-%llu", &a, &b) == 2) {
        begin = std::min<uint64_t>(a, data.size());
        // The header's last byte is inclusive, `end` is not: bytes=10-19 of a 15-byte file gives
        // [10, 15).
        end = std::min<uint64_t>(b + 1, data.size());
        ranged = true;
      }
    }
    if (fault == Fault::kIgnoreRange) {
      begin = 0;
      end = data.size();
      ranged = false;
    }
    std::string part = data.substr(begin, end - begin);
    // Changes the copy, so a later request without the fault gets the right bytes.
    if (fault == Fault::kCorruptByte && !part.empty()) part[part.size() / 2] ^= 0x01;
    resp.status = ranged ? 206 : 200;
    resp.content_length = static_cast<int64_t>(part.size());
    if (fault == Fault::kWrongLength) resp.content_length += 1;
    std::optional<size_t> drop_after;
    // The content length still promises the whole part: of 1000 bytes, 500 arrive before the
    // error.
    if (fault == Fault::kDropMidBody) drop_after = part.size() / 2;
    ranges_.push_back({req.url, begin, begin + (drop_after ? *drop_after : part.size())});
    auto body = std::make_unique<Body>(std::move(part), st, drop_after, fault == Fault::kStall);
    // Joins the gate before the response is handed out, so a body counts as open even if it is
    // never read.
    if (gate_ && gate_->url == req.url) body->Hold(gate_);
    resp.body = std::move(body);
    return resp;
  }

 private:
  struct Gate {
    std::string url;
    int target = 0;
    std::chrono::milliseconds wait{0};
    std::mutex mu;
    std::condition_variable_any cv;
    int open = 0;
    // Never goes down, so waiting bodies are let go even if others have closed since the target
    // was met.
    int most = 0;
  };

  class Body : public net::HttpBody {
   public:
    Body(std::string data, std::stop_token st, std::optional<size_t> drop_after, bool stall)
        : data_(std::move(data)), st_(st), drop_after_(drop_after), stall_(stall) {}
    ~Body() override {
      if (!gate_) return;
      std::lock_guard lk(gate_->mu);
      --gate_->open;
    }
    void Hold(std::shared_ptr<Gate> gate) {
      gate_ = std::move(gate);
      std::lock_guard lk(gate_->mu);
      gate_->most = std::max(gate_->most, ++gate_->open);
      gate_->cv.notify_all();
    }
    Result<size_t> Read(std::span<uint8_t> buf) override {
      if (gate_ && !held_) {
        // Set before the wait, so a body waits at most once, even after a timeout.
        held_ = true;
        std::unique_lock lk(gate_->mu);
        gate_->cv.wait_for(lk, st_, gate_->wait, [this] { return gate_->most >= gate_->target; });
      }
      if (stall_) {
        std::mutex m;
        std::condition_variable_any cv;
        std::unique_lock lk(m);
        // The predicate is never true, so only a stop request ends the wait, and the check below
        // then reports the cancel.
        cv.wait(lk, st_, [] { return false; });
      }
      if (st_.stop_requested()) return MakeCancelError();
      size_t limit = drop_after_ ? *drop_after_ : data_.size();
      if (pos_ >= limit) {
        // Bytes before the drop point are delivered first; a part of 0 or 1 bytes fails at the
        // first read.
        if (drop_after_) return Error("connection reset by peer");
        return size_t{0};
      }
      // Small pieces, like a network delivers them.
      size_t n = std::min({buf.size(), limit - pos_, size_t{7000}});
      std::copy_n(data_.data() + pos_, n, buf.data());
      pos_ += n;
      return n;
    }

   private:
    std::string data_;
    std::stop_token st_;
    std::optional<size_t> drop_after_;
    bool stall_;
    size_t pos_ = 0;
    std::shared_ptr<Gate> gate_;
    bool held_ = false;
  };

  std::mutex mu_;
  std::shared_ptr<Gate> gate_;
  std::map<std::string, std::string> files_;
  std::function<Fault(int)> faults_;
  std::vector<ServedRange> ranges_;
  int requests_ = 0;
};

}  // namespace nubrix::pack::testing
