// Windows: the interface without a toolkit. The tray lives on the main
// thread's message loop; every small window runs on a thread of its own.
#include "gui/base/user_interface.h"

#include <windows.h>

#include <atomic>
#include <mutex>

#include "gui/display.h"
#include "gui/base/headless.h"
#include "gui/base/toast.h"
#include "gui/toast_script.h"
#include "gui/tray_win.h"
#include "gui/win_window.h"
#include "log/log.h"

namespace nubrix::gui {
namespace {

// Posted to the interface thread: end its loop.
constexpr UINT kQuitMessage = WM_APP + 2;

class Win32Interface : public UserInterface {
 public:
  // Windows opened during start-up appear at once: each has its own loop.
  Win32Interface() { win::SetWindowsOpen(true); }
  ~Win32Interface() override { Close(); }

  void Run(std::stop_token ctx, event::Client tray_client) override {
    // The thread's message queue, so that a quit posted from now on waits
    // in it.
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
    {
      std::lock_guard lk(mu_);
      if (quit_) return Close();
      thread_id_ = GetCurrentThreadId();
    }
    std::unique_ptr<win::Tray> tray;
    auto [made, err] = win::Tray::New(std::move(tray_client), ctx);
    if (err) {
      // The agent goes on without the icon; Quit still ends this call.
      log::Error("Fail create tray: %v", err);
    } else {
      tray = std::move(made);
    }
    std::stop_callback on_stop(ctx, [this] { Quit(); });
    StartToastActions();
    // At every start, as the protocol and the start-up entry: a portable
    // agent has no set-up program that registered it.
    if (Error rerr = RegisterToastAppId()) log::Error("Fail register toast app id: %v", rerr);
    // A modal loop (the tray's menu) drops thread messages, so the flag is
    // read after every message as well.
    while (!quit_ && GetMessageW(&msg, nullptr, 0, 0) > 0) {
      if (msg.hwnd == nullptr && msg.message == kQuitMessage) break;
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    Close();
    {
      std::lock_guard lk(mu_);
      thread_id_ = 0;
    }
    tray.reset();
  }

  void Quit() override {
    std::lock_guard lk(mu_);
    quit_ = true;
    if (thread_id_ != 0) PostThreadMessageW(thread_id_, kQuitMessage, 0, 0);
  }
  bool headless() const override { return false; }

 private:
  // Refuses new windows and closes the open ones, so that the tasks waiting
  // on them return.
  void Close() {
    win::SetWindowsOpen(false);
    win::CloseAllWindows();
    StopToastActions();
  }

  std::mutex mu_;
  std::atomic<bool> quit_ = false;
  DWORD thread_id_ = 0;
};

}  // namespace

// A Windows toast opens its link itself: no receiver of its actions.
void StartToastActions() {}
void StopToastActions() {}

std::unique_ptr<UserInterface> NewUserInterface() {
  std::string reason = DisplayUnavailableReason();
  if (!reason.empty()) return std::make_unique<Headless>(std::move(reason));
  return std::make_unique<Win32Interface>();
}

}  // namespace nubrix::gui
