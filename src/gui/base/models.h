// The list models behind the settings window's language drop-down and the
// accounts window's list box, kept free of the toolkit so their rules can be
// checked on their own; the windows wrap them for display.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "auth/records.h"
#include "base/error.h"
#include "settings/languages.h"

namespace nubrix::gui {

class LocaleModel {
 public:
  explicit LocaleModel(std::vector<settings::LocaleItem> items) : items_(std::move(items)) {}

  int ItemCount() const { return static_cast<int>(items_.size()); }
  // The label shown for row i ("" outside the list).
  std::string Value(int i) const;
  // The row of the first item with this code, or -1.
  int GetIndexByValue(std::string_view code) const;
  Result<std::string> GetValueByIndex(int i) const;

 private:
  std::vector<settings::LocaleItem> items_;
};

class AccountsModel {
 public:
  int ItemCount() const { return static_cast<int>(accounts_.size()); }
  // "login (uid) link date" for row i, the date local ("" outside the list).
  std::string Value(int i) const;
  void SetAccounts(std::vector<auth::LinkedAccount> accounts) { accounts_ = std::move(accounts); }
  // Removes the first account with this uid and returns its former row.
  Result<int> RemoveByUid(uint32_t uid);
  Result<int> FindIndexByUid(uint32_t uid) const;
  Result<auth::LinkedAccount> GetAccountByIndex(int i) const;

 private:
  std::vector<auth::LinkedAccount> accounts_;
};

// Which banner the banners window shows and which of its paging buttons
// work: back and next are shown only for two banners or more, back is off on
// the first banner and next on the last.
class BannerPager {
 public:
  explicit BannerPager(size_t count) : count_(count) {}

  size_t current() const { return current_; }
  size_t count() const { return count_; }
  bool pagingVisible() const { return count_ >= 2; }
  bool backEnabled() const { return current_ > 0; }
  bool nextEnabled() const { return count_ > 0 && current_ + 1 < count_; }
  // Opening the link of a lone banner also closes the window.
  bool openCloses() const { return count_ < 2; }

  // Each moves one step when it can and says whether it moved.
  bool Back();
  bool Next();

 private:
  size_t count_;
  size_t current_ = 0;
};

}  // namespace nubrix::gui
