// The accounts window's layout; its behaviour is AccountsPresenter's.
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/base/accounts_presenter.h"
#include "gui/gui_thread.h"
#include "gui/widget_window.h"
#include "gui/widgets.h"
#include "gui/base/dialogs.h"
#include "log/log.h"

namespace nubrix::gui {
namespace {

class AccountsWindow : public WidgetWindow {
  using P = AccountsPresenter;

 public:
  AccountsWindow(event::Client client, std::stop_token ctx)
      : WidgetWindow("accounts-window"), presenter_(std::move(client), *this) {
    auto* root = new QVBoxLayout(this);
    auto* explain = Bind(P::kExplain, new QLabel(this));
    explain->setWordWrap(true);
    root->addWidget(explain);
    root->addWidget(HorizontalLine(this));
    auto* list_row = new QHBoxLayout();
    list_row->setContentsMargins(0, 0, 16, 0);
    list_row->addWidget(Bind(P::kList, new QListWidget(this), "accounts"));
    root->addLayout(list_row, 1);
    root->addWidget(Bind(P::kEmpty, new QLabel(this), "empty"));
    root->addWidget(HorizontalLine(this));
    auto* error = Bind(P::kError, new QLabel(this), "error");
    error->setStyleSheet(QStringLiteral("color: #c62828;"));
    root->addWidget(error);
    auto* row = new QHBoxLayout();
    row->addWidget(Bind(P::kUnlink, new QPushButton(this), "unlink"));
    row->addWidget(Bind(P::kRefresh, new QPushButton(this), "refresh"));
    row->addStretch(1);
    row->addWidget(Bind(P::kClose, new QPushButton(this), "close"));
    root->addLayout(row);
    PlaceSmallWindow(this, 600, 400);
    presenter_.Start(std::move(ctx));
    Listen(&presenter_);
  }

 private:
  AccountsPresenter presenter_;
};

}  // namespace

Error OpenAccounts(event::Client client, std::stop_token st) {
  Error err = RunWindow([client, st]() -> Result<QWidget*> { return new AccountsWindow(client, st); }, st);
  if (err) log::Critical("Fail create accounts UI: %v", err);
  return err;
}

}  // namespace nubrix::gui
