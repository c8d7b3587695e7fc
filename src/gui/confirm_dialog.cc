// The yes/no question's layout; its behaviour is ConfirmPresenter's.
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/base/confirm_presenter.h"
#include "gui/gui_thread.h"
#include "gui/widget_window.h"
#include "gui/widgets.h"
#include "gui/base/dialogs.h"

namespace nubrix::gui {
namespace {

class ConfirmDialog : public WidgetWindow {
  using P = ConfirmPresenter;

 public:
  ConfirmDialog(const std::string& title, const std::string& text, bool& yes)
      : WidgetWindow("confirm-dialog"), presenter_(*this, yes) {
    auto* root = new QVBoxLayout(this);
    auto* label = Bind(P::kText, new QLabel(this), "text");
    // Names come from the service: never read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    root->addWidget(label, 1);
    root->addWidget(HorizontalLine(this));
    auto* row = new QHBoxLayout();
    row->addStretch(1);
    row->addWidget(Bind(P::kYes, new QPushButton(this), "yes"));
    row->addWidget(Bind(P::kNo, new QPushButton(this), "no"));
    root->addLayout(row);
    PlaceSmallWindow(this, 600, 200);
    presenter_.Start(title, text);
    Listen(&presenter_);
  }

 private:
  ConfirmPresenter presenter_;
};

}  // namespace

Result<bool> Confirm(const std::string& title, const std::string& text, std::stop_token st) {
  bool yes = false;
  Error err = RunWindow([&]() -> Result<QWidget*> { return new ConfirmDialog(title, text, yes); }, st);
  if (err) return err;
  return yes;
}

}  // namespace nubrix::gui
