#include "tools/queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <vector>

#include "base/chan.h"

namespace nubrix::tools {
namespace {

// Long enough for a loaded machine; a broken queue fails instead of hanging.
constexpr auto kPatience = std::chrono::seconds(30);

// A handler that tells the test which item it got and then waits until the
// test lets it finish, so the queue's state at each step is known exactly.
struct SteppedHandler {
  std::shared_ptr<Chan<int>> entered = MakeChan<int>(16);
  std::shared_ptr<Chan<bool>> release = MakeChan<bool>(16);
  std::mutex mu;  // guards handled
  std::vector<int> handled;
  int fail_on = -1;

  Queue<int>::Handler Fn() {
    return [this](int v) -> Error {
      {
        std::lock_guard lk(mu);
        handled.push_back(v);
      }
      entered->Push(v, {});
      release->PopFor(kPatience, {});
      return v == fail_on ? Error("handler failed") : Error();
    };
  }
  int WaitEntered() { return entered->PopFor(kPatience, {}).value_or(-1); }
  void Release() { release->Push(true, {}); }
};

TEST(Queue, AnItemAddedWhileTheSlotIsEmptyOvertakesWaitingItems) {
  SteppedHandler h;
  {
    Queue<int> q(h.Fn());
    q.Add(1);
    ASSERT_EQ(h.WaitEntered(), 1);  // the slot is empty again while 1 is handled
    q.Add(2);                       // into the slot
    q.Add(3);                       // slot full: waits in the list
    q.Add(4);
    h.Release();
    ASSERT_EQ(h.WaitEntered(), 2);  // 2 came from the slot; 3 and 4 still wait
    // While 2 is handled the slot is empty and 3, 4 wait in the list; a new
    // item goes straight into the slot, ahead of them.
    q.Add(5);
    h.Release();
    EXPECT_EQ(h.WaitEntered(), 5);
    h.Release();
    EXPECT_EQ(h.WaitEntered(), 3);
    h.Release();
    EXPECT_EQ(h.WaitEntered(), 4);
    h.Release();
  }
  EXPECT_EQ(h.handled, (std::vector<int>{1, 2, 5, 3, 4}));
}

TEST(Queue, AHandlerErrorStopsServingButAddStillSucceeds) {
  SteppedHandler h;
  h.fail_on = 2;
  {
    Queue<int> q(h.Fn());
    q.Add(1);
    ASSERT_EQ(h.WaitEntered(), 1);
    q.Add(2);
    h.Release();
    ASSERT_EQ(h.WaitEntered(), 2);
    h.Release();  // 2 fails: the task ends
    for (int i = 10; i < 20; ++i) q.Add(i);
  }  // destroying the queue joins its task: everything it would handle is handled
  EXPECT_EQ(h.handled, (std::vector<int>{1, 2}));
}

TEST(Queue, StopsWithItsStopTokenWhileIdle) {
  std::stop_source stop;
  std::vector<int> handled;
  auto q = NewQueue<int>([&](int v) { handled.push_back(v); return Error(); }, stop.get_token());
  stop.request_stop();
  q.reset();  // returns: the idle task saw the stop
  EXPECT_TRUE(handled.empty());
}

}  // namespace
}  // namespace nubrix::tools
