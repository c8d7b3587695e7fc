// The accounts window: the service accounts allowed to run games on this
// computer, with revoking and refreshing.
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "gui/bus_pump.h"
#include "gui/gui_thread.h"
#include "gui/qt_models.h"
#include "gui/base/topics.h"
#include "gui/widgets.h"
#include "gui/base/dialogs.h"
#include "log/log.h"

namespace nubrix::gui {
namespace {

class AccountsWindow : public QWidget {
 public:
  AccountsWindow(event::Client client, std::stop_token ctx) : client_(std::move(client)), accounts_(this) {
    setObjectName(QStringLiteral("accounts-window"));
    setAttribute(Qt::WA_DeleteOnClose);
    auto* root = new QVBoxLayout(this);
    explain_ = new QLabel(this);
    explain_->setWordWrap(true);
    root->addWidget(explain_);
    root->addWidget(HorizontalLine(this));
    list_ = new QListView(this);
    list_->setObjectName(QStringLiteral("accounts"));
    list_->setModel(&accounts_);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    auto* list_row = new QHBoxLayout();
    list_row->setContentsMargins(0, 0, 16, 0);
    list_row->addWidget(list_);
    root->addLayout(list_row, 1);
    // An empty list says so: a blank box reads as a window still loading.
    empty_ = new QLabel(this);
    empty_->setObjectName(QStringLiteral("empty"));
    empty_->hide();
    root->addWidget(empty_);
    root->addWidget(HorizontalLine(this));
    error_ = new QLabel(this);
    error_->setObjectName(QStringLiteral("error"));
    error_->setStyleSheet(QStringLiteral("color: #c62828;"));
    error_->hide();
    root->addWidget(error_);
    auto* row = new QHBoxLayout();
    unlink_ = new QPushButton(this);
    unlink_->setObjectName(QStringLiteral("unlink"));
    refresh_ = new QPushButton(this);
    refresh_->setObjectName(QStringLiteral("refresh"));
    close_ = new QPushButton(this);
    close_->setObjectName(QStringLiteral("close"));
    row->addWidget(unlink_);
    row->addWidget(refresh_);
    row->addStretch(1);
    row->addWidget(close_);
    root->addLayout(row);
    SetEnabled(false);
    PlaceSmallWindow(this, 600, 400);
    Relabel();

    connect(refresh_, &QPushButton::clicked, this, [this] {
      SetEnabled(false);
      client_.Publish(topics::gui_accounts::kRequestLinkedAccounts);
    });
    connect(unlink_, &QPushButton::clicked, this, [this] { Unlink(); });
    connect(close_, &QPushButton::clicked, this, [this] { close(); });

    event::Inbox<event::NoData> translate(1);
    event::Inbox<std::vector<auth::LinkedAccount>> linked(1);
    event::Inbox<event::NoData> fails(1);
    event::Inbox<uint32_t> unlinked(1);
    event::Inbox<uint32_t> unlink_fail(1);
    client_.Subscribe(topics::gui::kTranslate, translate);
    client_.Subscribe(topics::gui_accounts::kLinkedAccounts, linked);
    client_.Subscribe(topics::gui_accounts::kLinkedAccountsFail, fails);
    client_.Subscribe(topics::gui_accounts::kUnlinkedAccount, unlinked);
    client_.Subscribe(topics::gui_accounts::kUnlinkAccountFail, unlink_fail);
    pump_.Add<event::NoData>(translate, [this](event::NoData) { Post([this] { Relabel(); }); });
    pump_.Add<std::vector<auth::LinkedAccount>>(linked, [this](std::vector<auth::LinkedAccount> list) {
      Post([this, list = std::move(list)]() mutable {
        accounts_.SetAccounts(std::move(list));
        SetEnabled(true);
        ShowError({});
        ShowEmpty();
      });
    });
    pump_.Add<event::NoData>(fails, [this](event::NoData) { Post([this] { Failed("accounts_load_failed"); }); });
    pump_.Add<uint32_t>(unlinked, [this](uint32_t uid) {
      Post([this, uid] {
        IgnoreError(accounts_.RemoveByUid(uid), "an account already gone from the list needs nothing");
        SetEnabled(true);
        ShowError({});
        ShowEmpty();
      });
    });
    pump_.Add<uint32_t>(unlink_fail, [this](uint32_t) { Post([this] { Failed("account_unlink_failed"); }); });
    pump_.Start(std::move(ctx));
    client_.Publish(topics::gui_accounts::kRequestLinkedAccounts);
  }

  ~AccountsWindow() override {
    pump_.Stop();
    client_.UnSubscribeAll();
  }

 private:
  void Post(std::function<void()> fn) { QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection); }

  void Relabel() {
    setWindowTitle(Phrase("accounts_title"));
    explain_->setText(Phrase("accounts_explain"));
    unlink_->setText(Phrase("accounts_unlink"));
    refresh_->setText(Phrase("accounts_refresh"));
    close_->setText(Phrase("close"));
    empty_->setText(Phrase("accounts_empty"));
  }

  void ShowEmpty() { empty_->setVisible(accounts_.model().ItemCount() == 0); }

  void SetEnabled(bool on) {
    list_->setEnabled(on);
    unlink_->setEnabled(on);
    refresh_->setEnabled(on);
  }

  void ShowError(const QString& text) {
    error_->setText(text);
    error_->setVisible(!text.isEmpty());
  }

  void Failed(std::string_view key) {
    ShowError(Phrase(key));
    SetEnabled(true);
  }

  void Unlink() {
    const QModelIndex current = list_->currentIndex();
    if (!current.isValid() || !list_->selectionModel()->isSelected(current)) return;
    auto [account, err] = accounts_.model().GetAccountByIndex(current.row());
    if (err) return;
    SetEnabled(false);
    client_.Publish(topics::gui_accounts::kRequestUnlinkAccount, account.Uid);
  }

  event::Client client_;
  AccountsListModel accounts_;
  QLabel* explain_;
  QListView* list_;
  QLabel* error_;
  QLabel* empty_;
  QPushButton* unlink_;
  QPushButton* refresh_;
  QPushButton* close_;
  BusPump pump_;
};

}  // namespace

Error OpenAccounts(event::Client client, std::stop_token st) {
  Error err = RunWindow([client, st]() -> Result<QWidget*> { return new AccountsWindow(client, st); }, st);
  if (err) log::Critical("Fail create accounts UI: %v", err);
  return err;
}

}  // namespace nubrix::gui
