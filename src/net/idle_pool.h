// Connections kept open between requests, so that a run of range requests
// to one server pays the TCP and TLS handshakes (and TCP's slow start) once
// instead of once per request. Bounded per host and in all, each connection
// closed after a spell unused; the newest is handed out first, since it is
// the one least likely to have been closed by the server meanwhile.
//
// What it may lose: a connection put back beyond a limit closes at once
// (the oldest of its host, or of all, goes first), and so does every idle
// connection on Close. Each such loss is counted in Dropped(); a connection
// closed for being idle too long is counted in Expired().
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"

namespace nubrix::net {

struct IdlePoolLimits {
  size_t per_host = 6;
  size_t total = 10;
  std::chrono::milliseconds idle{10000};
};

template <class Conn>
class IdlePool {
 public:
  IdlePool(IdlePoolLimits limits, Clock& clock) : limits_(limits), clock_(clock) {}
  IdlePool(const IdlePool&) = delete;
  IdlePool& operator=(const IdlePool&) = delete;
  ~IdlePool() { Close(); }

  // Keeps `conn` for a later request to `key`.
  void Put(const std::string& key, std::unique_ptr<Conn> conn) {
    std::vector<std::unique_ptr<Conn>> gone;  // closed outside the lock
    {
      std::lock_guard lk(mu_);
      if (closed_ || limits_.per_host == 0 || limits_.total == 0) {
        gone.push_back(std::move(conn));
        ++dropped_;
      } else {
        auto& host = idle_[key];
        host.push_back(Entry{std::move(conn), clock_.Now()});
        ++count_;
        if (host.size() > limits_.per_host) {
          gone.push_back(std::move(host.front().conn));
          host.pop_front();
          --count_;
          ++dropped_;
        }
        while (count_ > limits_.total) {
          gone.push_back(PopOldestLocked());
          ++dropped_;
        }
        if (!reaper_.joinable()) reaper_ = std::jthread([this](std::stop_token st) { Reap(st); });
      }
    }
  }

  // The most recently returned idle connection for `key` that has not been
  // idle too long; null when there is none.
  std::unique_ptr<Conn> Take(const std::string& key) {
    std::vector<std::unique_ptr<Conn>> gone;
    std::unique_ptr<Conn> out;
    {
      std::lock_guard lk(mu_);
      auto it = idle_.find(key);
      if (it == idle_.end()) return nullptr;
      auto now = clock_.Now();
      while (!it->second.empty() && !out) {
        Entry e = std::move(it->second.back());
        it->second.pop_back();
        --count_;
        if (now - e.since >= limits_.idle) {
          gone.push_back(std::move(e.conn));
          ++expired_;
        } else {
          out = std::move(e.conn);
        }
      }
      if (it->second.empty()) idle_.erase(it);
    }
    return out;
  }

  // Closes every idle connection and stops keeping any; later Puts close
  // theirs at once.
  void Close() {
    std::jthread reaper;
    std::map<std::string, std::deque<Entry>> gone;
    {
      std::lock_guard lk(mu_);
      closed_ = true;
      dropped_ += count_;
      count_ = 0;
      gone.swap(idle_);
      reaper = std::move(reaper_);
    }
    // Joined here, outside the lock the reaper takes.
  }

  // Closes the connections idle for the limit or longer now (the reaper's
  // round, callable from tests).
  void Prune() {
    std::vector<std::unique_ptr<Conn>> gone;
    std::lock_guard lk(mu_);
    auto now = clock_.Now();
    for (auto it = idle_.begin(); it != idle_.end();) {
      auto& host = it->second;
      while (!host.empty() && now - host.front().since >= limits_.idle) {
        gone.push_back(std::move(host.front().conn));
        host.pop_front();
        --count_;
        ++expired_;
      }
      it = host.empty() ? idle_.erase(it) : std::next(it);
    }
  }

  size_t Idle() const {
    std::lock_guard lk(mu_);
    return count_;
  }
  uint64_t Dropped() const {
    std::lock_guard lk(mu_);
    return dropped_;
  }
  uint64_t Expired() const {
    std::lock_guard lk(mu_);
    return expired_;
  }

 private:
  struct Entry {
    std::unique_ptr<Conn> conn;
    Clock::TimePoint since;
  };

  std::unique_ptr<Conn> PopOldestLocked() {
    auto oldest = idle_.begin();
    for (auto it = idle_.begin(); it != idle_.end(); ++it) {
      if (it->second.front().since < oldest->second.front().since) oldest = it;
    }
    std::unique_ptr<Conn> c = std::move(oldest->second.front().conn);
    oldest->second.pop_front();
    if (oldest->second.empty()) idle_.erase(oldest);
    --count_;
    return c;
  }

  // Looks a few times per idle limit, so a connection outlives its limit
  // by at most a quarter of it.
  void Reap(std::stop_token st) {
    auto period = std::max<Clock::Duration>(limits_.idle / 4, std::chrono::milliseconds(10));
    while (clock_.Sleep(period, st)) Prune();
  }

  const IdlePoolLimits limits_;
  Clock& clock_;
  mutable std::mutex mu_;  // guards idle_, count_, closed_, dropped_, expired_
  std::map<std::string, std::deque<Entry>> idle_;
  size_t count_ = 0;
  bool closed_ = false;
  uint64_t dropped_ = 0;
  uint64_t expired_ = 0;
  // Last: joined before the members it reads go away.
  std::jthread reaper_;
};

}  // namespace nubrix::net
