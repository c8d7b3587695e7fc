#include "gui/base/accounts_presenter.h"

#include <string>
#include <vector>

#include "gui/base/topics.h"
#include "tools/translations.h"

namespace nubrix::gui {
AccountsPresenter::~AccountsPresenter() {
  pump_.Stop();
  client_.UnSubscribeAll();
}

void AccountsPresenter::Start(std::stop_token ctx) {
  namespace accounts = topics::gui_accounts;
  Relabel();
  SetEnabled(false);
  view_.SetVisible(kEmpty, false);
  view_.SetVisible(kError, false);
  event::Inbox<event::NoData> translate(1);
  event::Inbox<std::vector<auth::LinkedAccount>> linked(1);
  event::Inbox<event::NoData> fails(1);
  event::Inbox<uint32_t> unlinked(1);
  event::Inbox<uint32_t> unlink_fail(1);
  client_.Subscribe(topics::gui::kTranslate, translate);
  client_.Subscribe(accounts::kLinkedAccounts, linked);
  client_.Subscribe(accounts::kLinkedAccountsFail, fails);
  client_.Subscribe(accounts::kUnlinkedAccount, unlinked);
  client_.Subscribe(accounts::kUnlinkAccountFail, unlink_fail);
  pump_.Add<event::NoData>(translate, [this](event::NoData) { view_.Post([this] { Relabel(); }); });
  pump_.Add<std::vector<auth::LinkedAccount>>(linked, [this](std::vector<auth::LinkedAccount> list) {
    view_.Post([this, list = std::move(list)]() mutable {
      model_.SetAccounts(std::move(list));
      std::vector<std::string> rows;
      for (int i = 0; i < model_.ItemCount(); ++i) rows.push_back(model_.Value(i));
      view_.SetRows(kList, rows);
      Answered();
    });
  });
  pump_.Add<event::NoData>(fails, [this](event::NoData) { view_.Post([this] { Failed("accounts_load_failed"); }); });
  pump_.Add<uint32_t>(unlinked, [this](uint32_t uid) {
    view_.Post([this, uid] {
      auto [row, err] = model_.RemoveByUid(uid);
      // An account already gone from the list needs nothing.
      if (!err) view_.RemoveRow(kList, row);
      Answered();
    });
  });
  pump_.Add<uint32_t>(unlink_fail, [this](uint32_t) { view_.Post([this] { Failed("account_unlink_failed"); }); });
  pump_.Start(std::move(ctx));
  client_.Publish(accounts::kRequestLinkedAccounts);
}

void AccountsPresenter::Relabel() {
  static constexpr ControlPhrase kPhrases[] = {
      {kWindow, "accounts_title"},   {kExplain, "accounts_explain"}, {kUnlink, "accounts_unlink"},
      {kRefresh, "accounts_refresh"}, {kClose, "close"},             {kEmpty, "accounts_empty"},
  };
  gui::Relabel(view_, kPhrases);
}

void AccountsPresenter::SetEnabled(bool on) {
  for (int c : {kList, kUnlink, kRefresh}) view_.SetEnabled(c, on);
}

void AccountsPresenter::Answered() {
  SetEnabled(true);
  view_.SetText(kError, "");
  view_.SetVisible(kError, false);
  view_.SetVisible(kEmpty, model_.ItemCount() == 0);
}

void AccountsPresenter::Failed(std::string_view key) {
  view_.SetText(kError, tools::Translate(key));
  view_.SetVisible(kError, true);
  SetEnabled(true);
}

void AccountsPresenter::OnClick(int control) {
  switch (control) {
    case kRefresh:
      SetEnabled(false);
      client_.Publish(topics::gui_accounts::kRequestLinkedAccounts);
      break;
    case kUnlink:
      Unlink();
      break;
    case kClose:
      view_.Close();
      break;
  }
}

void AccountsPresenter::Unlink() {
  auto [account, err] = model_.GetAccountByIndex(view_.SelectedRow(kList));
  if (err) return;  // nothing selected
  SetEnabled(false);
  client_.Publish(topics::gui_accounts::kRequestUnlinkAccount, account.Uid);
}

}  // namespace nubrix::gui
