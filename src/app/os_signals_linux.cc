#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stop_token>
#include <thread>

#include "app/os_signals.h"
#include "base/gofmt.h"

namespace nubrix::app {

const int kInterruptSignal = SIGINT;

namespace {

sigset_t QuitSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

class SignalFdWatcher : public OsSignalWatcher {
 public:
  SignalFdWatcher(int sfd, int wake, ChanPtr<int> queue) : sfd_(sfd), wake_(wake) {
    task_ = std::jthread([this, q = std::move(queue)](std::stop_token st) { Run(st, q); });
  }
  ~SignalFdWatcher() override {
    task_.request_stop();
    uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
    task_.join();
    ::close(sfd_);
    ::close(wake_);
  }

 private:
  void Run(std::stop_token st, const ChanPtr<int>& queue) {
    while (!st.stop_requested()) {
      pollfd fds[2] = {{sfd_, POLLIN, 0}, {wake_, POLLIN, 0}};
      int n = ::poll(fds, 2, -1);
      if (n < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents) return;
      if (fds[0].revents & POLLIN) {
        signalfd_siginfo si;
        if (::read(sfd_, &si, sizeof si) == sizeof si) queue->TryPush(static_cast<int>(si.ssi_signo));
      }
    }
  }

  int sfd_;
  int wake_;
  std::jthread task_;
};

}  // namespace

void BlockQuitSignals() {
  sigset_t set = QuitSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

Result<std::unique_ptr<OsSignalWatcher>> WatchQuitSignals(ChanPtr<int> queue) {
  sigset_t set = QuitSignals();
  // Blocked here too in case main did not: a signalfd only sees signals that
  // are not delivered to a handler first.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  int sfd = ::signalfd(-1, &set, SFD_CLOEXEC);
  if (sfd < 0) return Errorf("signalfd: %s", std::strerror(errno));
  int wake = ::eventfd(0, EFD_CLOEXEC);
  if (wake < 0) {
    ::close(sfd);
    return Errorf("eventfd: %s", std::strerror(errno));
  }
  return std::unique_ptr<OsSignalWatcher>(new SignalFdWatcher(sfd, wake, std::move(queue)));
}

}  // namespace nubrix::app
