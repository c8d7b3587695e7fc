// Records the process logger's lines ("[LEVEL] text") while it lives. The
// process logger has no removal, so one capture logger is added once and
// switched on and off.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "log/log.h"

namespace nubrix::net::testing {

class LogCapture {
 public:
  LogCapture() {
    Sink().Reset(true);
  }
  ~LogCapture() { Sink().Reset(false); }
  std::vector<std::string> Lines() { return Sink().Lines(); }
  void Clear() { Sink().Reset(true); }
  bool Contains(const std::string& line) {
    for (const auto& l : Lines()) {
      if (l == line) return true;
    }
    return false;
  }

 private:
  class Recorder : public log::Logger {
   public:
    void Write(uint8_t level, std::string_view format, std::span<const FmtArg> args) override {
      std::lock_guard lock(mu_);
      if (on_) lines_.push_back("[" + std::string(log::LevelName(level)) + "] " + SprintfArgs(format, args));
    }
    void Reset(bool on) {
      std::lock_guard lock(mu_);
      on_ = on;
      lines_.clear();
    }
    std::vector<std::string> Lines() {
      std::lock_guard lock(mu_);
      return lines_;
    }

   private:
    std::mutex mu_;  // guards on_ and lines_
    bool on_ = false;
    std::vector<std::string> lines_;
  };
  static Recorder& Sink() {
    static std::shared_ptr<Recorder> recorder = [] {
      auto r = std::make_shared<Recorder>();
      log::Process().Add(r);
      return r;
    }();
    return *recorder;
  }
};

}  // namespace nubrix::net::testing
