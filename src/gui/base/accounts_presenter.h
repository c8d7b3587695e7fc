// The accounts window's behaviour: the service accounts allowed to run games
// on this computer, with revoking and refreshing. The toolkit's window lays
// out the controls below and reports clicks here.
#pragma once

#include <stop_token>
#include <string_view>

#include "event/bus.h"
#include "gui/base/bus_pump.h"
#include "gui/base/models.h"
#include "gui/base/window_view.h"

namespace nubrix::gui {

class AccountsPresenter : public WindowPresenter {
 public:
  enum Control : int {
    kWindow = WindowView::kWindow,
    kExplain,
    kList,   // list box
    kEmpty,  // says that the list is empty: a blank box reads as a window still loading
    kError,
    kUnlink,
    kRefresh,
    kClose,
  };

  AccountsPresenter(event::Client client, WindowView& view) : client_(std::move(client)), view_(view) {}
  ~AccountsPresenter() override;
  AccountsPresenter(const AccountsPresenter&) = delete;
  AccountsPresenter& operator=(const AccountsPresenter&) = delete;

  // Once the controls exist: labels them, subscribes and asks for the list.
  void Start(std::stop_token ctx);

  void OnClick(int control) override;

 private:
  void Relabel();
  // The list box and the two buttons that act on it, together.
  void SetEnabled(bool on);
  // A list or a removal arrived: the controls work again, without an error.
  void Answered();
  void Failed(std::string_view key);
  void Unlink();

  event::Client client_;
  WindowView& view_;
  AccountsModel model_;  // the window's thread only
  BusPump pump_;
};

}  // namespace nubrix::gui
