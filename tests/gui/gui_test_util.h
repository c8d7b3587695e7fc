// A toolkit application on the offscreen platform for window tests, and
// waiting that keeps the interface's event loop running.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <QApplication>
#include <QWidget>

#include "gui/gui_thread.h"
#include "settings/languages.h"
#include "tools/translations.h"

namespace nubrix::gui::testing {

// Made once on the test's main thread, which is then the interface thread.
inline QApplication& App() {
  static QApplication* app = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The tray would look for a notification host on the session bus; these
    // tests use none.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/nubrix-test-bus", 1);
    static int argc = 1;
    static char name[] = "gui_test";
    static char* argv[] = {name, nullptr};
    auto* a = new QApplication(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    SetGuiOpen(true);
    return a;
  }();
  return *app;
}

// What a window's own thread returns, read by the test's thread while it
// pumps the event loop.
template <class T>
class ThreadResult {
 public:
  void Set(T value) {
    std::lock_guard lock(mu_);
    value_ = std::move(value);
  }
  bool Ready() {
    std::lock_guard lock(mu_);
    return value_.has_value();
  }
  T Get() {
    std::lock_guard lock(mu_);
    return *value_;
  }

 private:
  std::mutex mu_;
  std::optional<T> value_;
};

// Runs the event loop until `cond` holds or the time is up.
template <class F>
bool PumpUntil(F cond, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

inline QWidget* FindWindow(const char* name) {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->objectName() == QLatin1String(name) && w->isVisible()) return w;
  }
  return nullptr;
}

// A phrase of one language, read from its own text.
inline std::string PhraseOf(std::string_view code, std::string_view key) {
  for (const settings::Language& l : settings::Languages()) {
    if (l.value == code) {
      tools::Translations t;
      IgnoreError(t.SetLocaleFromJson(l.text), "the built-in texts are checked by their own test");
      return t.Translate(key);
    }
  }
  return std::string(key);
}

// A folder of its own, removed again.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "nubrix-gui-XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace nubrix::gui::testing
