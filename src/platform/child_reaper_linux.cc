#include "platform/child_reaper_linux.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/posix_util_linux.h"

namespace nubrix::platform {
namespace {

// Without pidfds (kernels before 5.3) ended children are looked for at this
// pace instead of being announced.
constexpr int kSweepMs = 500;

struct Child {
  pid_t pid;
  int pidfd;  // -1 when the kernel gives none
};

}  // namespace

struct ChildReaper::State {
  mutable std::mutex mu;  // guards children
  std::vector<Child> children;
  int wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  pid_t owner = ::getpid();
  std::unique_ptr<std::jthread> thread;

  void Wake() const {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_fd, &one, sizeof one);
  }

  // Collects every child that has ended; true when none is left.
  bool Collect() {
    std::lock_guard lk(mu);
    for (size_t i = 0; i < children.size();) {
      pid_t r = ::waitpid(children[i].pid, nullptr, WNOHANG);
      // Ended (or, for -1, no longer ours to wait for): done with it.
      if (r == children[i].pid || (r < 0 && errno != EINTR)) {
        if (children[i].pidfd >= 0) ::close(children[i].pidfd);
        children[i] = children.back();
        children.pop_back();
        continue;
      }
      ++i;
    }
    return children.empty();
  }

  void Run(std::stop_token stop) {
    std::vector<pollfd> fds;
    while (!stop.stop_requested()) {
      Collect();
      fds.clear();
      fds.push_back({wake_fd, POLLIN, 0});
      bool sweep = false;
      {
        std::lock_guard lk(mu);
        for (const Child& c : children) {
          if (c.pidfd >= 0) {
            fds.push_back({c.pidfd, POLLIN, 0});
          } else {
            sweep = true;
          }
        }
      }
      int n = ::poll(fds.data(), fds.size(), sweep ? kSweepMs : -1);
      if (n < 0 && errno != EINTR) return;
      if (fds[0].revents & POLLIN) {
        uint64_t count;
        [[maybe_unused]] ssize_t r = ::read(wake_fd, &count, sizeof count);
      }
    }
  }
};

ChildReaper& ChildReaper::Get() {
  static ChildReaper reaper;
  return reaper;
}

ChildReaper::ChildReaper() : state_(std::make_unique<State>()) {}

ChildReaper::~ChildReaper() {
  if (state_->thread && state_->owner != ::getpid()) {
    // A forked copy of the process has the object but not the thread; there
    // is nothing to join here.
    [[maybe_unused]] auto* inherited = state_->thread.release();
    return;
  }
  if (state_->thread) {
    state_->thread->request_stop();
    state_->Wake();
    state_->thread.reset();  // joins
  }
  // Children still running are left to the system, which collects them
  // once this process has ended.
  for (const Child& c : state_->children) {
    if (c.pidfd >= 0) ::close(c.pidfd);
  }
  if (state_->wake_fd >= 0) ::close(state_->wake_fd);
}

void ChildReaper::Add(pid_t pid) {
  State& s = *state_;
  {
    std::lock_guard lk(s.mu);
    s.children.push_back({pid, PidfdOpen(pid)});
    if (!s.thread && s.owner == ::getpid()) {
      s.thread = std::make_unique<std::jthread>([&s](std::stop_token stop) { s.Run(stop); });
    }
  }
  s.Wake();
}

size_t ChildReaper::Pending() const {
  std::lock_guard lk(state_->mu);
  return state_->children.size();
}

}  // namespace nubrix::platform
