// A stop source that also stops when any token it is linked to stops: the
// one way to say "end on shutdown or when this task is cancelled", or to
// give a sub-operation a token of its own below its caller's.
#pragma once

#include <stop_token>

namespace nubrix {

class LinkedStopSource {
 public:
  // Linked to one or two tokens; a token that can never stop is harmless,
  // and a token that has already stopped stops this source at once.
  explicit LinkedStopSource(std::stop_token a, std::stop_token b = {})
      : a_(std::move(a), Forward{source_}), b_(std::move(b), Forward{source_}) {}
  LinkedStopSource(const LinkedStopSource&) = delete;
  LinkedStopSource& operator=(const LinkedStopSource&) = delete;

  std::stop_token get_token() const noexcept { return source_.get_token(); }
  bool stop_requested() const noexcept { return source_.stop_requested(); }
  // Stops this source alone; the linked tokens are untouched.
  bool request_stop() noexcept { return source_.request_stop(); }

 private:
  struct Forward {
    std::stop_source target;
    void operator()() noexcept { target.request_stop(); }
  };

  // Declared before the callbacks: a callback may run while they are built.
  std::stop_source source_;
  std::stop_callback<Forward> a_;
  std::stop_callback<Forward> b_;
};

}  // namespace nubrix
