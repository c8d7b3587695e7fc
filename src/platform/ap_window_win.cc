// The message window on Windows: a hidden top-level window of the class
// "AccessPointMessageHandlerClass" that receives the registered message
// "AccessPointInternalProtocol" posted to all top-level windows. The window
// lives on a thread of its own with its own message loop, so requests are
// served whatever loop the main thread runs.
#include <windows.h>

#include <future>
#include <thread>

#include "log/log.h"
#include "platform/ap_window.h"
#include "platform/registry/wide_win.h"

namespace nubrix::platform {

struct ApWindow::Impl {
  HINSTANCE instance = nullptr;
  HWND window = nullptr;
  WNDCLASSEXW wcex{};
  UINT wmApCreated = 0;
  DWORD thread_id = 0;
  // Set by Close: the program has shut down, the session may end.
  HANDLE closing = nullptr;
  std::thread loop;

  ~Impl() {
    if (closing) CloseHandle(closing);
  }
};

namespace {

// The event Close sets, handed to the window with its creation.
struct WindowData {
  ApWindow* owner;
  HANDLE closing;
};

LRESULT CALLBACK WndProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  auto* data = reinterpret_cast<WindowData*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  static const UINT wm = RegisterWindowMessageW(Wide(kApMessageName).c_str());
  if (data && msg == wm) {
    // lParam travels as an unsigned machine word (a uid may use all 32 bits).
    data->owner->HandleMessage(static_cast<uint64_t>(wparam), static_cast<int64_t>(static_cast<ULONG_PTR>(lparam)));
    return 0;
  }
  switch (msg) {
    case WM_QUERYENDSESSION:
      // Nothing here is worth keeping a session for; the quit starts when
      // the end is certain (another program may still refuse it).
      return TRUE;
    case WM_ENDSESSION:
      if (data && wparam) {
        log::Info("Session ends (%#x): quit", static_cast<uint32_t>(lparam));
        const auto wait = data->owner->HandleSessionEnd();
        if (wait.count() > 0 && WaitForSingleObject(data->closing, static_cast<DWORD>(wait.count())) != WAIT_OBJECT_0) {
          log::Error("Session ends before the shutdown is done");
        }
      }
      return 0;
    default:
      return DefWindowProcW(hwnd, msg, wparam, lparam);
  }
}

const std::wstring& ClassName() {
  static const std::wstring name = Wide(kApWindowClassName);
  return name;
}

}  // namespace

ApWindow::ApWindow() = default;
ApWindow::~ApWindow() { Close(); }

Error ApWindow::Init() {
  if (impl_) return {};
  auto [token, terr] = NewSharedToken();
  if (terr) return terr;
  shared_token_ = token;

  auto impl = std::make_unique<Impl>();
  impl->closing = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (impl->closing == nullptr) {
    const DWORD e = GetLastError();
    shared_token_.Close();
    return SysCallError("CreateEvent", e);
  }
  impl->wmApCreated = RegisterWindowMessageW(Wide(kApMessageName).c_str());
  if (impl->wmApCreated == 0) return SysCallError("RegisterWindowMessage", GetLastError());
  impl->instance = GetModuleHandleW(nullptr);
  if (impl->instance == nullptr) return SysCallError("GetModuleHandle", GetLastError());

  impl->wcex.cbSize = sizeof(WNDCLASSEXW);
  impl->wcex.style = 0;
  impl->wcex.lpfnWndProc = WndProc;
  impl->wcex.hInstance = impl->instance;
  impl->wcex.lpszClassName = ClassName().c_str();

  std::promise<Error> created;
  auto created_future = created.get_future();
  Impl* raw = impl.get();
  impl->loop = std::thread([this, raw, &created] {
    WindowData data{this, raw->closing};
    // A second window in the same process finds the class registered.
    if (!RegisterClassExW(&raw->wcex) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
      created.set_value(SysCallError("RegisterClassEx", GetLastError()));
      return;
    }
    raw->window = CreateWindowExW(0, ClassName().c_str(), L"", 0, 0, 0, 0, 0, nullptr, nullptr, raw->instance,
                                  nullptr);
    if (raw->window == nullptr) {
      DWORD e = GetLastError();
      UnregisterClassW(ClassName().c_str(), raw->instance);
      created.set_value(SysCallError("CreateWindowEx", e));
      return;
    }
    SetWindowLongPtrW(raw->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&data));
    raw->thread_id = GetCurrentThreadId();
    // Make sure the thread has a queue before anyone posts WM_QUIT to it.
    MSG msg;
    PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
    created.set_value(Error());
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    SetWindowLongPtrW(raw->window, GWLP_USERDATA, 0);
    DestroyWindow(raw->window);
    UnregisterClassW(ClassName().c_str(), raw->instance);
  });
  Error err = created_future.get();
  if (err) {
    impl->loop.join();
    shared_token_.Close();
    return err;
  }
  impl_ = std::move(impl);
  return {};
}

void ApWindow::Close() {
  if (!impl_) return;
  // First lets a session's end go on, whose message holds the window's
  // thread; then ends that thread's loop.
  SetEvent(impl_->closing);
  PostThreadMessageW(impl_->thread_id, WM_QUIT, 0, 0);
  if (impl_->loop.joinable()) impl_->loop.join();
  impl_.reset();
  shared_token_.Close();
}

void ApWindow::Post(uint32_t code, int64_t value) {
  UINT wm = impl_ ? impl_->wmApCreated : RegisterWindowMessageW(Wide(kApMessageName).c_str());
  PostMessageW(HWND_BROADCAST, wm, static_cast<WPARAM>(code), static_cast<LPARAM>(value));
}

}  // namespace nubrix::platform
