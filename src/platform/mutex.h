// The named mutex that marks the working instance of the agent for the
// logged-on user. On Windows it is a system mutex; on Linux an flock on a
// lock file in the user's private runtime folder. In both cases the system
// frees it when the holder dies, so a crashed instance never blocks the next.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "base/error.h"

namespace nubrix::platform {

class Mutex {
 public:
  struct Impl;

  Mutex();
  explicit Mutex(std::unique_ptr<Impl> impl);
  Mutex(Mutex&&) noexcept;
  Mutex& operator=(Mutex&&) noexcept;
  ~Mutex();  // Close()

  // Succeeds at once when already owned; otherwise waits at most `timeout`
  // (whole milliseconds). Errors: "timeout", "unknown", or the system's.
  Error Acquire(std::chrono::nanoseconds timeout);
  // Releases when owned, then closes the handle. Safe to call twice.
  void Close();
  bool owned() const { return owned_; }

 private:
  Error wait(std::chrono::nanoseconds timeout);

  std::unique_ptr<Impl> impl_;
  bool owned_ = false;
};

// Creates or opens the mutex `name` without taking it; the mutex existing
// already is not an error.
Result<std::unique_ptr<Mutex>> NewMutex(const std::string& name);

}  // namespace nubrix::platform
