// A small window as its presenter sees it, whatever toolkit draws it. The
// presenter (one per window: its subscriptions, its phrases, its rules)
// names the controls by numbers of its own and talks to them through
// WindowView; the toolkit's window lays the controls out, implements
// WindowView and reports what the user does through WindowPresenter.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <vector>

namespace nubrix::gui {

class WindowView {
 public:
  // The number every presenter gives to the window itself: its text is the
  // title.
  static constexpr int kWindow = 0;

  virtual ~WindowView() = default;

  // All but Post and Close on the window's thread only.
  virtual void SetText(int control, const std::string& text) = 0;
  // A field's text, as typed.
  virtual std::string Text(int control) const = 0;
  virtual void SetChecked(int control, bool on) = 0;
  virtual bool Checked(int control) const = 0;
  virtual void SetEnabled(int control, bool on) = 0;
  virtual void SetVisible(int control, bool on) = 0;
  // A drop-down or a list box. Changing rows or the selection from here is
  // never reported back as the user's choice.
  virtual void SetRows(int control, const std::vector<std::string>& rows) = 0;
  virtual void RemoveRow(int control, int row) = 0;
  // -1 when no row is selected.
  virtual int SelectedRow(int control) const = 0;
  virtual void SelectRow(int control, int row) = 0;

  // As the close box does; the window's thread.
  virtual void Close() = 0;
  // Runs `fn` on the window's thread later; any thread. Dropped once the
  // window is gone.
  virtual void Post(std::function<void()> fn) = 0;
};

// What the user did, as the window reports it on its own thread.
class WindowPresenter {
 public:
  virtual ~WindowPresenter() = default;
  // A button pressed or a check box toggled.
  virtual void OnClick(int control) = 0;
  // Another row chosen in a drop-down or a list box.
  virtual void OnRowChosen(int control) {}
};

// A control and the phrase it shows.
struct ControlPhrase {
  int control;
  const char* key;
};

// Sets every control's text from the phrase table.
void Relabel(WindowView& view, std::span<const ControlPhrase> phrases);

}  // namespace nubrix::gui
