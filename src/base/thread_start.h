// Threads that carry their starter's setup. A task that lowers its own
// standing (its disk I/O in the background class) wants every thread it
// starts, and the threads those start, to stand as low; on Windows the
// system keeps that per thread and a new thread starts at normal priority.
#pragma once

#include <stop_token>
#include <thread>
#include <type_traits>
#include <utility>

namespace nubrix {

// What a thread runs first; a plain function, so that handing it on costs
// nothing and it cannot hold on to the starter's state.
using ThreadSetup = void (*)();

// The setup that threads started through StartThread from the calling
// thread run first (null: none). Set by the thread itself, never for
// another one.
void SetInheritedThreadSetup(ThreadSetup setup);
ThreadSetup InheritedThreadSetup();

// A std::jthread that runs the calling thread's inherited setup, hands it
// on to the threads it starts in turn, then runs `fn` (with the thread's
// stop token when `fn` takes one).
template <class F>
std::jthread StartThread(F&& fn) {
  return std::jthread([setup = InheritedThreadSetup(), fn = std::forward<F>(fn)](std::stop_token st) mutable {
    if (setup) {
      SetInheritedThreadSetup(setup);
      setup();
    }
    if constexpr (std::is_invocable_v<std::decay_t<F>&, std::stop_token>) {
      fn(std::move(st));
    } else {
      fn();
    }
  });
}

}  // namespace nubrix
