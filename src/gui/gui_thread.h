// The interface's one thread (Qt's main thread) and the way other tasks get
// work done on it: windows are made there, and bus events reach controls by
// being posted there.
#pragma once

#include <functional>
#include <stop_token>

#include <QWidget>

#include "base/error.h"

namespace nubrix::gui {

// Runs `fn` on the interface thread later. False (and `fn` never runs) when
// the interface does not take work: headless, not yet running or ended.
bool PostToGui(std::function<void()> fn);
// Whether posted work is taken; the interface opens on Run and closes on
// Quit.
void SetGuiOpen(bool open);
bool IsGuiOpen();

// Makes a window on the interface thread with `make` (which returns it, made
// to delete itself when closed, or an error), shows it and waits until it is
// gone. When `st` stops, the window is closed. An error when the window was
// not made.
Error RunWindow(std::function<Result<QWidget*>()> make, std::stop_token st);

// Fixed size, the main icon, centred on the primary screen, above other
// windows.
void PlaceSmallWindow(QWidget* w, int width, int height);

}  // namespace nubrix::gui
