#include "base/thread_start.h"

#include <gtest/gtest.h>

#include <thread>

namespace nubrix {
namespace {

thread_local bool set_up = false;  // whether this thread ran Record

void Record() { set_up = true; }

// The setup reaches the threads a thread starts and theirs, with or without
// a stop token, and only from a thread that has one: a plain thread, or a
// thread that has dropped its setup, starts without.
TEST(StartThread, HandsTheStartersSetupDownEveryGeneration) {
  bool child = false, grandchild = false, after_drop = true, plain_child = true, got_token = false;
  std::jthread([&] {
    SetInheritedThreadSetup(Record);
    StartThread([&](std::stop_token st) {
      child = set_up;
      got_token = st.stop_possible();
      StartThread([&] { grandchild = set_up; }).join();
    }).join();
    SetInheritedThreadSetup(nullptr);
    StartThread([&] { after_drop = set_up; }).join();
  }).join();
  StartThread([&] { plain_child = set_up; }).join();

  EXPECT_TRUE(child);
  EXPECT_TRUE(grandchild);
  EXPECT_TRUE(got_token);
  EXPECT_FALSE(after_drop);
  EXPECT_FALSE(plain_child);
  EXPECT_EQ(InheritedThreadSetup(), nullptr);  // this thread never set one
}

}  // namespace
}  // namespace nubrix
