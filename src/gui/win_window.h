// Windows: the native windows of the interface. Each small window runs on a
// thread of its own with its own message loop; bus events reach its
// controls by being posted to that thread. Included only by *_win.cc files.
#pragma once

#include <windows.h>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "base/error.h"
#include "gui/base/window_view.h"

namespace nubrix::gui::win {

// Windows may open from the interface's creation until Quit; afterwards
// every open call fails with "no user interface".
void SetWindowsOpen(bool open);
bool WindowsOpen();
// Asks every open small window to close.
void CloseAllWindows();

// The open small window of this class, waiting up to `timeout` for it (null
// when none opened). For tests and scripted runs.
HWND WaitForWindow(const wchar_t* class_name, std::chrono::milliseconds timeout);

// Layouts are written for this DPI (100 %) and scaled to the window's.
inline constexpr int kBaseDpi = 96;

// The system's message font for a DPI, made once per DPI.
HFONT MessageFont(int dpi);
// The window icon: the 16-pixel image of the main icon, made once and kept
// for the program's life. An error leaves windows without an icon.
Result<HICON> GetMainIcon();
// An icon of the given size from an icon file's bytes (the 16-pixel image
// when the size is missing); the caller destroys it.
Result<HICON> IconFromFile(std::span<const uint8_t> file, int size);

std::wstring WideText(const std::string& utf8);

class Window {
 public:
  Window() = default;
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;
  virtual ~Window();

  HWND hwnd() const { return hwnd_; }
  // Runs `fn` on the window's thread; dropped when the window is gone.
  void Post(std::function<void()> fn);
  // Closes the window as its close box does; any thread.
  void Close() const;

 protected:
  // A top-level window of `class_name` whose client area is `width` by
  // `height`, fixed in size, centred on the primary screen's work area,
  // topmost, with the main icon. `style` adds to caption and system menu.
  // Sizes and positions here and in AddControl are at kBaseDpi; the window
  // scales them to its monitor's DPI, and again when it moves to a monitor
  // of another scale (the program is per-monitor DPI aware).
  Error Create(const wchar_t* class_name, const std::string& title, int width, int height, DWORD style);
  // A window that is never shown, for the tray.
  Error CreateHidden(const wchar_t* class_name);
  HWND AddControl(const wchar_t* control_class, DWORD style, int id, int x, int y, int width, int height);
  static void SetText(HWND control, const std::string& text);
  // The height of `text` wrapped at `width` in the message font, at kBaseDpi.
  int TextHeight(const std::string& text, int width);
  // A length at kBaseDpi in the window's pixels.
  int Scale(int length) const { return MulDiv(length, dpi_, kBaseDpi); }
  int dpi() const { return dpi_; }

  virtual void OnCommand(int id, int code) {}
  // True when the message was handled and `result` set.
  virtual bool OnMessage(UINT message, WPARAM wp, LPARAM lp, LRESULT& result) { return false; }

 private:
  // A control's place at kBaseDpi.
  struct Box {
    int x, y, width, height;
  };

  static LRESULT CALLBACK Proc(HWND hwnd, UINT message, WPARAM wp, LPARAM lp);
  Error Register(const wchar_t* class_name);
  void RunPosted();
  // The outer frame of the client area at the window's DPI.
  RECT Frame() const;
  void Centre();
  // Lays the window out again at `dpi`, in `suggested` (screen pixels) or
  // centred when null.
  void Rescale(int dpi, const RECT* suggested);

  HWND hwnd_ = nullptr;
  bool ends_loop_ = false;
  int dpi_ = kBaseDpi;
  int width_ = 0;
  int height_ = 0;
  std::map<HWND, Box> controls_;  // the window's thread only
  mutable std::mutex post_mu_;
  std::deque<std::function<void()>> posted_;
};

// A small window as its presenter's view: controls bound to the
// presenter's numbers, their clicks and choices reported to it. The windows
// derive from it and only lay out their controls.
class ViewWindow : public Window, public WindowView {
 public:
  void SetText(int control, const std::string& text) override;
  std::string Text(int control) const override;
  void SetChecked(int control, bool on) override;
  bool Checked(int control) const override;
  void SetEnabled(int control, bool on) override;
  void SetVisible(int control, bool on) override;
  void SetRows(int control, const std::vector<std::string>& rows) override;
  void RemoveRow(int control, int row) override;
  int SelectedRow(int control) const override;
  void SelectRow(int control, int row) override;
  void Close() override { Window::Close(); }
  void Post(std::function<void()> fn) override { Window::Post(std::move(fn)); }

 protected:
  using Window::SetText;
  // AddControl, the control known to the presenter as `control`.
  HWND Bind(int control, const wchar_t* control_class, DWORD style, int id, int x, int y, int width, int height);
  // Clicks and choices go to `presenter` from now on.
  void Listen(WindowPresenter* presenter) { presenter_ = presenter; }
  void OnCommand(int id, int code) override;

 private:
  HWND At(int control) const;

  std::vector<HWND> bound_;       // by the presenter's number
  std::map<int, int> number_of_;  // control id -> the presenter's number
  WindowPresenter* presenter_ = nullptr;
};

// Makes a window with `make` on a thread of its own, shows it and runs its
// message loop until it is destroyed. When `st` stops or the interface
// quits, the window is closed. An error when the window was not made.
Error RunWindow(std::function<Result<std::unique_ptr<Window>>()> make, std::stop_token st);

// Posted to a window to run its queued work.
inline constexpr UINT kRunPostedMessage = WM_APP + 0x100;

}  // namespace nubrix::gui::win
