// A small window of the toolkit as its presenter's view: the controls bound
// to the presenter's numbers, their signals reported to it. The windows
// derive from it and only lay out their controls.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <QWidget>

#include "gui/base/window_view.h"

namespace nubrix::gui {

class WidgetWindow : public QWidget, public WindowView {
 public:
  // Deletes itself when closed; `name` is the object name tests look for.
  explicit WidgetWindow(const char* name);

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
  void Close() override { close(); }
  void Post(std::function<void()> fn) override;

 protected:
  // Gives `widget` the presenter's number `control` (and the object name
  // tests look for) and reports its clicks (buttons, check boxes) and
  // choices (drop-downs) to the presenter, from the moment Listen is called.
  template <class W>
  W* Bind(int control, W* widget, const char* name = nullptr) {
    if (name) widget->setObjectName(QString::fromLatin1(name));
    BindWidget(control, widget);
    return widget;
  }
  void Listen(WindowPresenter* presenter) { presenter_ = presenter; }

 private:
  void BindWidget(int control, QWidget* widget);
  QWidget* At(int control) const;

  std::vector<QWidget*> controls_;  // by number; [0] is the window
  WindowPresenter* presenter_ = nullptr;
};

}  // namespace nubrix::gui
