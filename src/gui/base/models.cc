#include "gui/base/models.h"

#include "base/gofmt.h"
#include "gui/base/local_date.h"
#include "log/log.h"

namespace nubrix::gui {

std::string LocaleModel::Value(int i) const {
  if (i < 0 || i >= ItemCount()) return "";
  return items_[static_cast<size_t>(i)].label;
}

int LocaleModel::GetIndexByValue(std::string_view code) const {
  for (size_t i = 0; i < items_.size(); ++i) {
    if (items_[i].value == code) return static_cast<int>(i);
  }
  return -1;
}

Result<std::string> LocaleModel::GetValueByIndex(int i) const {
  if (i < 0 || i >= ItemCount()) return Error("not found");
  return items_[static_cast<size_t>(i)].value;
}

std::string AccountsModel::Value(int i) const {
  if (i < 0 || i >= ItemCount()) return "";
  const auth::LinkedAccount& a = accounts_[static_cast<size_t>(i)];
  // The player reads a date, not the service's raw stamp.
  return Sprintf("%s (%d) %s", a.Login, a.Uid, LocalDateText(a.LinkTs));
}

Result<int> AccountsModel::RemoveByUid(uint32_t uid) {
  log::Debug("Unlinked uid: %v", uid);
  auto [row, err] = FindIndexByUid(uid);
  if (err) return err;
  accounts_.erase(accounts_.begin() + row);
  return row;
}

Result<int> AccountsModel::FindIndexByUid(uint32_t uid) const {
  for (size_t i = 0; i < accounts_.size(); ++i) {
    if (accounts_[i].Uid == uid) return static_cast<int>(i);
  }
  return Result<int>(-1, Error("not found"));
}

Result<auth::LinkedAccount> AccountsModel::GetAccountByIndex(int i) const {
  if (i < 0 || i >= ItemCount()) return Error("not found");
  return accounts_[static_cast<size_t>(i)];
}

bool BannerPager::Back() {
  if (current_ == 0) return false;
  --current_;
  return true;
}

bool BannerPager::Next() {
  if (!nextEnabled()) return false;
  ++current_;
  return true;
}

}  // namespace nubrix::gui
