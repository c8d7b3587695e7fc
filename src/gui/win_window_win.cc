#include "gui/win_window.h"

#include <condition_variable>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "gui/embedded_art.h"
#include "gui/base/icon_dir.h"
#include "gui/native_win.h"
#include "log/log.h"
#include "platform/registry/wide_win.h"

namespace nubrix::gui::win {
namespace {

struct Registry {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  std::set<HWND> windows;
};

Registry& Windows() {
  static Registry r;
  return r;
}

// False when the interface no longer takes windows; the caller destroys it.
bool AddWindow(HWND hwnd) {
  Registry& r = Windows();
  std::lock_guard lk(r.mu);
  if (!r.open) return false;
  r.windows.insert(hwnd);
  r.cv.notify_all();
  return true;
}

void RemoveWindow(HWND hwnd) {
  Registry& r = Windows();
  std::lock_guard lk(r.mu);
  r.windows.erase(hwnd);
}

bool HasClass(HWND hwnd, const wchar_t* class_name) {
  wchar_t name[128];
  return GetClassNameW(hwnd, name, 128) > 0 && wcscmp(name, class_name) == 0;
}

// The per-monitor DPI calls of Windows 10 (1607) and later, looked up at run
// time: on Windows 7 and 8 every window has the system's DPI and these are
// missing.
struct DpiCalls {
  UINT(WINAPI* dpi_for_window)(HWND) = nullptr;
  BOOL(WINAPI* adjust_for_dpi)(LPRECT, DWORD, BOOL, DWORD, UINT) = nullptr;
  BOOL(WINAPI* parameters_for_dpi)(UINT, UINT, PVOID, UINT, UINT) = nullptr;
};

const DpiCalls& Dpi() {
  static const DpiCalls calls = [] {
    DpiCalls c;
    if (HMODULE user32 = GetModuleHandleW(L"user32.dll")) {
      c.dpi_for_window = reinterpret_cast<decltype(c.dpi_for_window)>(GetProcAddress(user32, "GetDpiForWindow"));
      c.adjust_for_dpi =
          reinterpret_cast<decltype(c.adjust_for_dpi)>(GetProcAddress(user32, "AdjustWindowRectExForDpi"));
      c.parameters_for_dpi =
          reinterpret_cast<decltype(c.parameters_for_dpi)>(GetProcAddress(user32, "SystemParametersInfoForDpi"));
    }
    return c;
  }();
  return calls;
}

// The DPI of the primary monitor as this process sees it.
int SystemDpi() {
  HDC dc = GetDC(nullptr);
  const int dpi = dc ? GetDeviceCaps(dc, LOGPIXELSY) : 0;
  if (dc) ReleaseDC(nullptr, dc);
  return dpi > 0 ? dpi : kBaseDpi;
}

int WindowDpi(HWND hwnd) {
  if (Dpi().dpi_for_window) {
    if (const UINT dpi = Dpi().dpi_for_window(hwnd)) return static_cast<int>(dpi);
  }
  return SystemDpi();
}

}  // namespace

void SetWindowsOpen(bool open) {
  Registry& r = Windows();
  std::lock_guard lk(r.mu);
  r.open = open;
}

bool WindowsOpen() {
  Registry& r = Windows();
  std::lock_guard lk(r.mu);
  return r.open;
}

void CloseAllWindows() {
  Registry& r = Windows();
  std::lock_guard lk(r.mu);
  for (HWND hwnd : r.windows) PostMessageW(hwnd, WM_CLOSE, 0, 0);
}

HWND WaitForWindow(const wchar_t* class_name, std::chrono::milliseconds timeout) {
  Registry& r = Windows();
  std::unique_lock lk(r.mu);
  HWND found = nullptr;
  r.cv.wait_for(lk, timeout, [&] {
    for (HWND hwnd : r.windows) {
      if (HasClass(hwnd, class_name)) found = hwnd;
    }
    return found != nullptr;
  });
  return found;
}

std::wstring WideText(const std::string& utf8) { return platform::Wide(utf8); }

HFONT MessageFont(int dpi) {
  static std::mutex mu;
  static std::map<int, HFONT> fonts;  // a few DPIs at most, kept for the program's life
  std::lock_guard lk(mu);
  if (auto it = fonts.find(dpi); it != fonts.end()) return it->second;
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof(metrics);
  bool got = Dpi().parameters_for_dpi &&
             Dpi().parameters_for_dpi(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0, dpi);
  if (!got && SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0)) {
    // The system's metrics are for its own DPI.
    metrics.lfMessageFont.lfHeight = MulDiv(metrics.lfMessageFont.lfHeight, dpi, SystemDpi());
    got = true;
  }
  HFONT font = got ? CreateFontIndirectW(&metrics.lfMessageFont) : nullptr;
  if (!font) font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  fonts[dpi] = font;
  return font;
}

Result<HICON> IconFromFile(std::span<const uint8_t> file, int size) {
  auto [dir, err] = IconDir::Parse(file);
  if (err) return err;
  auto [image, ierr] = dir.GetIconImage(size, size);
  if (ierr) {
    size = 16;
    auto [small, serr] = dir.GetIconImage(16, 16);
    if (serr) return serr;
    image = small;
  }
  auto [handle, herr] = CreateIconFromResourceEx(image, true, 0x00030000, size, size, 0);
  if (herr) return herr;
  return reinterpret_cast<HICON>(handle);
}

Result<HICON> GetMainIcon() {
  static std::mutex mu;
  static HICON cached = nullptr;
  std::lock_guard lk(mu);
  if (cached) return cached;
  auto [icon, err] = IconFromFile(MainIconFile(), 16);
  if (err) return err;
  cached = icon;
  return icon;
}

Window::~Window() {
  // Normally gone by now; a window whose loop never ran goes here.
  if (hwnd_) {
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    DestroyWindow(hwnd_);
  }
}

Error Window::Register(const wchar_t* class_name) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = &Window::Proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = class_name;
  if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return platform::SysCallError("RegisterClassEx", GetLastError());
  }
  return Error();
}

RECT Window::Frame() const {
  RECT frame{0, 0, Scale(width_), Scale(height_)};
  const DWORD style = static_cast<DWORD>(GetWindowLongW(hwnd_, GWL_STYLE));
  const DWORD ex_style = static_cast<DWORD>(GetWindowLongW(hwnd_, GWL_EXSTYLE));
  if (!Dpi().adjust_for_dpi || !Dpi().adjust_for_dpi(&frame, style, FALSE, ex_style, dpi_)) {
    AdjustWindowRectEx(&frame, style, FALSE, ex_style);
  }
  return frame;
}

void Window::Centre() {
  const RECT frame = Frame();
  const int outer_w = frame.right - frame.left;
  const int outer_h = frame.bottom - frame.top;
  RECT work{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  const int x = work.left + (work.right - work.left - outer_w) / 2;
  const int y = work.top + (work.bottom - work.top - outer_h) / 2;
  SetWindowPos(hwnd_, nullptr, x, y, outer_w, outer_h, SWP_NOZORDER | SWP_NOACTIVATE);
}

void Window::Rescale(int dpi, const RECT* suggested) {
  if (dpi <= 0 || dpi == dpi_) return;
  dpi_ = dpi;
  // From the logical layout each time, so that moving between monitors back
  // and forth does not add up rounding.
  for (const auto& [control, box] : controls_) {
    SetWindowPos(control, nullptr, Scale(box.x), Scale(box.y), Scale(box.width), Scale(box.height),
                 SWP_NOZORDER | SWP_NOACTIVATE);
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(MessageFont(dpi_)), TRUE);
  }
  if (suggested) {
    SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                 suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
  } else {
    Centre();
  }
  InvalidateRect(hwnd_, nullptr, TRUE);
}

Error Window::Create(const wchar_t* class_name, const std::string& title, int width, int height, DWORD style) {
  if (Error err = Register(class_name)) return err;
  // No WS_CLIPCHILDREN: group boxes leave their inside to the parent to paint.
  style |= WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU;
  const DWORD ex_style = WS_EX_TOPMOST | WS_EX_CONTROLPARENT;
  width_ = width;
  height_ = height;
  // Made at the primary monitor's DPI, then placed at the DPI of the monitor
  // it opened on (the same but on a set-up of several), all before it shows.
  dpi_ = SystemDpi();
  hwnd_ = CreateWindowExW(ex_style, class_name, WideText(title).c_str(), style, 0, 0, Scale(width), Scale(height),
                          nullptr, nullptr, GetModuleHandleW(nullptr), this);
  if (!hwnd_) return platform::SysCallError("CreateWindowEx", GetLastError());
  dpi_ = WindowDpi(hwnd_);
  Centre();
  ends_loop_ = true;
  auto [icon, err] = GetMainIcon();
  if (err) {
    log::Error("Fail get main icon: %v", err);
  } else {
    SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
    SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
  }
  return Error();
}

Error Window::CreateHidden(const wchar_t* class_name) {
  if (Error err = Register(class_name)) return err;
  // A top-level window (not a message-only one): only those hear the
  // shell's broadcast that the taskbar was made again.
  hwnd_ = CreateWindowExW(0, class_name, L"", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr, GetModuleHandleW(nullptr),
                          this);
  if (!hwnd_) return platform::SysCallError("CreateWindowEx", GetLastError());
  return Error();
}

HWND Window::AddControl(const wchar_t* control_class, DWORD style, int id, int x, int y, int width, int height) {
  HWND control = CreateWindowExW(0, control_class, L"", WS_CHILD | WS_VISIBLE | style, Scale(x), Scale(y),
                                 Scale(width), Scale(height), hwnd_,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
  if (control) {
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(MessageFont(dpi_)), FALSE);
    controls_[control] = Box{x, y, width, height};
  }
  return control;
}

int Window::TextHeight(const std::string& text, int width) {
  HDC dc = GetDC(hwnd_);
  HGDIOBJ old = SelectObject(dc, MessageFont(dpi_));
  RECT r{0, 0, Scale(width), 0};
  const std::wstring wide = WideText(text);
  DrawTextW(dc, wide.c_str(), static_cast<int>(wide.size()), &r, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
  SelectObject(dc, old);
  ReleaseDC(hwnd_, dc);
  // Rounded up, so that the text never loses its last line to the division.
  const int pixels = r.bottom - r.top;
  return (pixels * kBaseDpi + dpi_ - 1) / dpi_;
}

void Window::SetText(HWND control, const std::string& text) { SetWindowTextW(control, WideText(text).c_str()); }

void Window::Post(std::function<void()> fn) {
  std::lock_guard lk(post_mu_);
  if (!hwnd_) return;
  posted_.push_back(std::move(fn));
  PostMessageW(hwnd_, kRunPostedMessage, 0, 0);
}

void Window::Close() const {
  // Any thread: the handle is cleared under the lock when the window goes.
  std::lock_guard lk(post_mu_);
  if (hwnd_) PostMessageW(hwnd_, WM_CLOSE, 0, 0);
}

void Window::RunPosted() {
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard lk(post_mu_);
      if (posted_.empty() || !hwnd_) return;
      fn = std::move(posted_.front());
      posted_.pop_front();
    }
    fn();
  }
}

LRESULT CALLBACK Window::Proc(HWND hwnd, UINT message, WPARAM wp, LPARAM lp) {
  if (message == WM_NCCREATE) {
    auto* self = static_cast<Window*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
    self->hwnd_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!self) return DefWindowProcW(hwnd, message, wp, lp);
  LRESULT result = 0;
  if (self->OnMessage(message, wp, lp, result)) return result;
  switch (message) {
    case kRunPostedMessage:
      self->RunPosted();
      return 0;
    case WM_ACTIVATE:
      // In front of everything when it opens (it answers something the
      // player just did), an ordinary window once the player turns to
      // another program: it must not cover the browser it opened, or a game.
      if (LOWORD(wp) == WA_INACTIVE && self->ends_loop_) {
        SetWindowPos(hwnd, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
      }
      return DefWindowProcW(hwnd, message, wp, lp);
    case WM_DPICHANGED:
      // Moved to a monitor of another scale: the same layout at its DPI, in
      // the frame the system suggests.
      self->Rescale(HIWORD(wp), reinterpret_cast<const RECT*>(lp));
      return 0;
    case WM_COMMAND:
      // Escape, as in any dialog.
      if (LOWORD(wp) == IDCANCEL && self->ends_loop_) {
        self->Close();
        return 0;
      }
      self->OnCommand(LOWORD(wp), HIWORD(wp));
      return 0;
    case WM_NCDESTROY: {
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      {
        std::lock_guard lk(self->post_mu_);
        self->hwnd_ = nullptr;
        self->posted_.clear();
      }
      // Ends the loop of the window's own thread; the tray's window lives
      // in the interface's loop, which ends by Quit.
      if (self->ends_loop_) PostQuitMessage(0);
      return DefWindowProcW(hwnd, message, wp, lp);
    }
    default:
      return DefWindowProcW(hwnd, message, wp, lp);
  }
}

Error RunWindow(std::function<Result<std::unique_ptr<Window>>()> make, std::stop_token st) {
  if (!WindowsOpen()) return Error("no user interface");
  Error result;
  std::jthread thread([&] {
    auto [window, err] = make();
    if (err) {
      result = err;
      return;
    }
    const HWND hwnd = window->hwnd();
    if (!AddWindow(hwnd)) {
      result = Error("no user interface");
      return;  // the window goes with its owner
    }
    {
      // Closes at once when `st` has already stopped.
      std::stop_callback on_stop(st, [hwnd] { PostMessageW(hwnd, WM_CLOSE, 0, 0); });
      ShowWindow(hwnd, SW_SHOWNORMAL);
      SetForegroundWindow(hwnd);
      MSG msg;
      while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (IsDialogMessageW(hwnd, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
    }
    RemoveWindow(hwnd);
    window.reset();
  });
  thread.join();
  return result;
}

}  // namespace nubrix::gui::win
