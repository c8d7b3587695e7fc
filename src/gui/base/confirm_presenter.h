// The yes/no question asked before an account is linked: yes answers true
// and closes, no and the close box close with false.
#pragma once

#include <string>

#include "gui/base/window_view.h"

namespace nubrix::gui {

class ConfirmPresenter : public WindowPresenter {
 public:
  enum Control : int { kWindow = WindowView::kWindow, kText, kYes, kNo };

  // `yes` outlives the window (the caller waits for it to close).
  ConfirmPresenter(WindowView& view, bool& yes) : view_(view), yes_(yes) {}

  void Start(const std::string& title, const std::string& text) {
    static constexpr ControlPhrase kPhrases[] = {{kYes, "yes"}, {kNo, "no"}};
    view_.SetText(kWindow, title);
    view_.SetText(kText, text);
    Relabel(view_, kPhrases);
  }

  void OnClick(int control) override {
    if (control != kYes && control != kNo) return;
    yes_ = control == kYes;
    view_.Close();
  }

 private:
  WindowView& view_;
  bool& yes_;
};

}  // namespace nubrix::gui
