// The tray and the windows on the offscreen platform, driven the way a user
// drives them: clicks and choices, with the bus on the other side.
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include "event/bus.h"
#include "gui/folder_dialog.h"
#include "gui/base/local_date.h"
#include "gui/main_icon.h"
#include "gui/base/topics.h"
#include "gui/tray.h"
#include "gui/base/dialogs.h"
#include "gui_test_util.h"
#include "korvex/topics.h"
#include "settings/settings.h"

namespace nubrix::gui {
namespace {

using namespace std::chrono_literals;
using testing::App;
using testing::FindWindow;
using testing::PhraseOf;
using testing::PumpUntil;
using testing::TempDir;
using testing::ThreadResult;

template <class T>
T* Child(QWidget* w, const char* name) {
  return w->findChild<T*>(QLatin1String(name));
}

void Click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton); }

class WindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    setenv("XDG_CONFIG_HOME", config_.path().c_str(), 1);
    setenv("XDG_DATA_HOME", config_.path().c_str(), 1);
    setenv("HOME", config_.path().c_str(), 1);
    ASSERT_FALSE(settings::ApplyTranslations("en_US"));
    bus_ = event::NewBus(stop_.get_token());
    observer_ = bus_->NewClient("observer");
  }
  void TearDown() override {
    SetDirectoryChooser({});
    QApplication::closeAllWindows();
    PumpUntil([] { return false; }, 50ms);
    stop_.request_stop();
  }

  template <class T>
  event::Inbox<T> Watch(const event::Topic<T>& topic) {
    event::Inbox<T> inbox(16);
    observer_.Subscribe(topic, inbox);
    // Subscriptions travel through the bus task like publishes do; one
    // round trip makes sure this one is in place.
    PumpUntil([] { return false; }, 20ms);
    return inbox;
  }

  template <class T>
  std::optional<T> Next(const event::Inbox<T>& inbox) {
    std::optional<event::Received<T>> got;
    PumpUntil([&] { return (got = inbox.TryPop()).has_value(); }, 5s);
    if (!got) return std::nullopt;
    return got->Data;
  }

  TempDir config_;
  std::stop_source stop_;
  std::shared_ptr<event::Bus> bus_;
  event::Client observer_;
};

TEST_F(WindowsTest, TrayItemsPublishAndTheWindowItemsWaitForTheirWindowToClose) {
  auto requests = Watch(topics::tray::kRequest);
  auto plays = Watch(topics::tray::kRequestPlay);
  auto quits = Watch(topics::tray::kRequestQuit);
  Tray tray(bus_->NewClient("tray"), stop_.get_token());
  PumpUntil([] { return false; }, 20ms);

  tray.settingsItem()->trigger();
  tray.settingsItem()->trigger();  // disabled now: no second request
  EXPECT_EQ(Next(requests), 1);
  EXPECT_FALSE(tray.settingsItem()->isEnabled());
  tray.accountsItem()->trigger();
  EXPECT_EQ(Next(requests), 2);
  tray.checkUpdateItem()->trigger();
  EXPECT_EQ(Next(requests), 3);
  EXPECT_FALSE(requests.TryPop());
  tray.gamesItem()->trigger();
  EXPECT_TRUE(Next(plays));
  tray.quitItem()->trigger();
  EXPECT_TRUE(Next(quits));

  observer_.Publish(topics::tray::kDone, 1);
  ASSERT_TRUE(PumpUntil([&] { return tray.settingsItem()->isEnabled(); }));
  EXPECT_FALSE(tray.accountsItem()->isEnabled());
  tray.settingsItem()->trigger();
  EXPECT_EQ(Next(requests), 1);
  observer_.Publish(topics::tray::kDone, 2);
  ASSERT_TRUE(PumpUntil([&] { return tray.accountsItem()->isEnabled(); }));
}

TEST_F(WindowsTest, TrayFollowsTheConnectionAndShowsNotices) {
  Tray tray(bus_->NewClient("tray"), stop_.get_token());
  PumpUntil([] { return false; }, 20ms);
  EXPECT_FALSE(tray.connected());

  observer_.Publish(topics::tray::kConnectionState, false);
  ASSERT_TRUE(PumpUntil([&] { return !tray.lastBalloon().text.isEmpty(); }));
  EXPECT_FALSE(tray.connected());
  EXPECT_TRUE(tray.lastBalloon().warning);
  EXPECT_EQ(tray.lastBalloon().text.toStdString(), PhraseOf("en_US", "state_disconnected"));

  observer_.Publish(topics::tray::kConnectionState, true);
  ASSERT_TRUE(PumpUntil([&] { return tray.connected(); }));
  EXPECT_FALSE(tray.lastBalloon().warning);
  EXPECT_EQ(tray.lastBalloon().title.toStdString(), PhraseOf("en_US", "state_title"));
  EXPECT_EQ(tray.lastBalloon().text.toStdString(), PhraseOf("en_US", "state_connected"));

  // A notice longer than the balloon's field is cut to fit.
  observer_.Publish(topics::tray::kNotify, std::string(300, 'x'));
  ASSERT_TRUE(PumpUntil([&] { return tray.lastBalloon().text.size() == 255; }));
  EXPECT_FALSE(tray.lastBalloon().warning);
}

TEST(CutUtf16, KeepsRoomForTheZeroAndNeverSplitsAPair) {
  const QString pair = QString::fromUtf8("\xF0\x9F\x8E\xAE");  // one character, two units
  struct Case {
    QString in;
    int units;
    int out;
  };
  const Case cases[] = {
      {QString(10, 'a'), 11, 10},
      {QString(11, 'a'), 11, 10},
      {QString(9, 'a') + pair, 11, 9},  // the pair would end at unit 11
      {QString(8, 'a') + pair, 11, 10},
  };
  for (const Case& c : cases) EXPECT_EQ(CutUtf16(c.in, c.units).size(), c.out) << c.in.toStdString();
}

// The whole settings round: the window previews a language across the
// interface, takes a folder from the folder dialog, the advertising filters
// from the service and the start-up choice; what it hands back is stored the
// way the manager stores it and read back from the registry store.
TEST_F(WindowsTest, SettingsClickThroughStoresTheChoicesAndRelabelsTheTray) {
  ASSERT_FALSE(settings::ApplyTranslations("de_DE"));
  Tray tray(bus_->NewClient("tray"), stop_.get_token());
  auto korvex_requests = Watch(topics::gui_settings::kRequestKorvexSettings);
  TempDir games;
  const std::string chosen = games.path() + "/Nubrix Games";

  SettingsData data;
  data.Version = "5.2.3";
  data.Branch = "pr";
  data.Os = "linux";
  data.Arch = "amd64";
  data.Locales = settings::GetLocaleItems();
  data.Locale = "de_DE";
  data.GamesDir = games.path();
  data.AutoStart = false;
  ThreadResult<Error> result;
  std::jthread opener([&] { result.Set(OpenSettings(data, bus_->NewClient("gui-settings"))); });

  QWidget* w = nullptr;
  ASSERT_TRUE(PumpUntil([&] { return (w = FindWindow("settings-window")) != nullptr; }));
  EXPECT_EQ(w->size(), QSize(600, 400));
  EXPECT_FALSE(w->windowIcon().isNull());
  auto* language = Child<QComboBox>(w, "language");
  EXPECT_EQ(language->currentText(), QString::fromUtf8("Deutsch"));
  EXPECT_EQ(w->windowTitle().toStdString(), PhraseOf("de_DE", "settings_title"));
  EXPECT_TRUE(Next(korvex_requests));
  auto* dont_show = Child<QGroupBox>(w, "dont-show");
  EXPECT_FALSE(dont_show->isEnabled());

  observer_.Publish(topics::gui_settings::kKorvexSettings, korvex::FilterParams{false, false, true});
  ASSERT_TRUE(PumpUntil([&] { return dont_show->isEnabled(); }));
  EXPECT_TRUE(Child<QCheckBox>(w, "notifications")->isChecked());

  language->setCurrentIndex(language->findText(QString::fromUtf8("Français")));
  const std::string french_quit = PhraseOf("fr_FR", "tray_menu_quit");
  ASSERT_TRUE(PumpUntil([&] { return tray.quitItem()->text().toStdString() == french_quit; }));
  EXPECT_EQ(tray.icon().toolTip().toStdString(), PhraseOf("fr_FR", "tray_tooltip"));
  ASSERT_TRUE(PumpUntil([&] { return w->windowTitle().toStdString() == PhraseOf("fr_FR", "settings_title"); }));

  std::string dialog_title, dialog_start;
  SetDirectoryChooser([&](QWidget*, const std::string& title, const std::string& initial) -> Result<std::string> {
    dialog_title = title;
    dialog_start = initial;
    return chosen;
  });
  Click(Child<QPushButton>(w, "change-dir"));
  EXPECT_EQ(Child<QLineEdit>(w, "games-dir")->text().toStdString(), chosen);
  EXPECT_EQ(dialog_title, PhraseOf("fr_FR", "settings_games_dir_change_title"));
  EXPECT_EQ(dialog_start, games.path());
  Child<QCheckBox>(w, "auto-start")->click();
  Child<QCheckBox>(w, "advertisement")->click();
  Click(Child<QPushButton>(w, "confirm"));
  ASSERT_TRUE(PumpUntil([&] { return result.Ready(); }));
  opener.join();
  EXPECT_FALSE(result.Get());

  EXPECT_EQ(data.Locale, "fr_FR");
  EXPECT_EQ(data.GamesDir, chosen);
  EXPECT_TRUE(std::filesystem::is_directory(chosen));
  EXPECT_TRUE(data.AutoStart);
  ASSERT_TRUE(data.KorvexSettings.has_value());
  EXPECT_TRUE(data.KorvexSettings->Equals(korvex::FilterParams{true, false, true}));

  {
    settings::Settings store;
    store.SetLocale(data.Locale);
    store.SetGamesDir(data.GamesDir);
    store.SetAutoStart(data.AutoStart);
  }
  settings::Settings reread;
  EXPECT_EQ(reread.GetLocale(), "fr_FR");
  EXPECT_EQ(reread.GetGamesDir(), chosen);
  EXPECT_TRUE(reread.AutoStart());
}

TEST_F(WindowsTest, SettingsCancelBringsThePreviousLanguageBackAndChangesNothing) {
  ASSERT_FALSE(settings::ApplyTranslations("de_DE"));
  Tray tray(bus_->NewClient("tray"), stop_.get_token());
  TempDir games;
  SettingsData data;
  data.Locales = settings::GetLocaleItems();
  data.Locale = "de_DE";
  data.GamesDir = games.path();
  const SettingsData before = data;
  ThreadResult<Error> result;
  std::jthread opener([&] { result.Set(OpenSettings(data, bus_->NewClient("gui-settings"))); });
  QWidget* w = nullptr;
  ASSERT_TRUE(PumpUntil([&] { return (w = FindWindow("settings-window")) != nullptr; }));
  auto* language = Child<QComboBox>(w, "language");
  language->setCurrentIndex(language->findText(QString::fromUtf8("Français")));
  ASSERT_TRUE(PumpUntil([&] { return tray.quitItem()->text().toStdString() == PhraseOf("fr_FR", "tray_menu_quit"); }));
  Child<QCheckBox>(w, "auto-start")->click();
  Click(Child<QPushButton>(w, "cancel"));
  ASSERT_TRUE(PumpUntil([&] { return result.Ready(); }));
  EXPECT_FALSE(result.Get());
  ASSERT_TRUE(PumpUntil([&] { return tray.quitItem()->text().toStdString() == PhraseOf("de_DE", "tray_menu_quit"); }));
  EXPECT_EQ(data.Locale, before.Locale);
  EXPECT_EQ(data.AutoStart, before.AutoStart);
  EXPECT_FALSE(data.KorvexSettings);
}

TEST_F(WindowsTest, SettingsStayOpenOnAFolderThatCannotBeMadeAndWithoutFiltersSetNone) {
  TempDir games;
  const std::string file = games.path() + "/a-file";
  FILE* f = fopen(file.c_str(), "w");
  ASSERT_TRUE(f);
  fclose(f);
  SettingsData data;
  data.Locales = settings::GetLocaleItems();
  data.Locale = "en_US";
  data.GamesDir = file + "/games";  // below a file
  ThreadResult<Error> result;
  std::jthread opener([&] { result.Set(OpenSettings(data, bus_->NewClient("gui-settings"))); });
  QWidget* w = nullptr;
  ASSERT_TRUE(PumpUntil([&] { return (w = FindWindow("settings-window")) != nullptr; }));
  Click(Child<QPushButton>(w, "confirm"));
  PumpUntil([] { return false; }, 100ms);
  EXPECT_FALSE(result.Ready());
  ASSERT_TRUE(FindWindow("settings-window"));

  // The advertising service never answered: the group stays off and the
  // confirmed data carries no filters.
  EXPECT_FALSE(Child<QGroupBox>(w, "dont-show")->isEnabled());
  Child<QLineEdit>(w, "games-dir")->setText(QString::fromStdString(games.path()));
  Click(Child<QPushButton>(w, "confirm"));
  ASSERT_TRUE(PumpUntil([&] { return result.Ready(); }));
  EXPECT_EQ(data.GamesDir, games.path());
  EXPECT_FALSE(data.KorvexSettings);
}

TEST_F(WindowsTest, AccountsWindowListsRevokesAndShowsFailures) {
  auto list_requests = Watch(topics::gui_accounts::kRequestLinkedAccounts);
  auto unlink_requests = Watch(topics::gui_accounts::kRequestUnlinkAccount);
  ThreadResult<Error> result;
  std::jthread opener([&] { result.Set(OpenAccounts(bus_->NewClient("gui-accounts"))); });
  QWidget* w = nullptr;
  ASSERT_TRUE(PumpUntil([&] { return (w = FindWindow("accounts-window")) != nullptr; }));
  EXPECT_EQ(w->size(), QSize(600, 400));
  auto* list = Child<QListView>(w, "accounts");
  auto* refresh = Child<QPushButton>(w, "refresh");
  auto* unlink = Child<QPushButton>(w, "unlink");
  auto* error = Child<QLabel>(w, "error");
  EXPECT_TRUE(Next(list_requests));
  EXPECT_FALSE(list->isEnabled());
  EXPECT_FALSE(refresh->isEnabled());

  observer_.Publish(topics::gui_accounts::kLinkedAccountsFail);
  ASSERT_TRUE(PumpUntil([&] { return refresh->isEnabled(); }));
  EXPECT_TRUE(error->isVisible());
  EXPECT_EQ(error->text().toStdString(), PhraseOf("en_US", "accounts_load_failed"));

  Click(refresh);
  EXPECT_TRUE(Next(list_requests));
  EXPECT_FALSE(refresh->isEnabled());
  observer_.Publish(topics::gui_accounts::kLinkedAccounts,
                    std::vector<auth::LinkedAccount>{{7, "alice", 0, 100}, {8, "bob", 0, 200}, {9, "carol", 0, 300}});
  ASSERT_TRUE(PumpUntil([&] { return list->model()->rowCount() == 3 && list->isEnabled(); }));
  EXPECT_FALSE(error->isVisible());

  Click(unlink);  // nothing selected: nothing asked
  list->setCurrentIndex(list->model()->index(1, 0));
  Click(unlink);
  EXPECT_EQ(Next(unlink_requests), 8u);
  EXPECT_FALSE(unlink_requests.TryPop());
  observer_.Publish(topics::gui_accounts::kUnlinkAccountFail, 8u);
  ASSERT_TRUE(PumpUntil([&] { return error->isVisible(); }));
  EXPECT_EQ(error->text().toStdString(), PhraseOf("en_US", "account_unlink_failed"));
  observer_.Publish(topics::gui_accounts::kUnlinkedAccount, 8u);
  ASSERT_TRUE(PumpUntil([&] { return list->model()->rowCount() == 2; }));
  // Link dates as the player's calendar shows them.
  EXPECT_EQ(list->model()->index(0, 0).data().toString().toStdString(), "alice (7) " + LocalDateText(100));
  EXPECT_EQ(list->model()->index(1, 0).data().toString().toStdString(), "carol (9) " + LocalDateText(300));
  EXPECT_FALSE(error->isVisible());
  auto* empty = Child<QLabel>(w, "empty");
  EXPECT_FALSE(empty->isVisible());
  observer_.Publish(topics::gui_accounts::kLinkedAccounts, std::vector<auth::LinkedAccount>{});
  ASSERT_TRUE(PumpUntil([&] { return empty->isVisible(); }));
  EXPECT_EQ(empty->text().toStdString(), PhraseOf("en_US", "accounts_empty"));

  Click(Child<QPushButton>(w, "close"));
  ASSERT_TRUE(PumpUntil([&] { return result.Ready(); }));
  EXPECT_FALSE(result.Get());
}

TEST_F(WindowsTest, ConfirmationIsYesOnlyWhenYesIsPressed) {
  struct Case {
    const char* press;  // nullptr: the close box
    bool want;
  };
  for (const Case& c : {Case{"yes", true}, Case{"no", false}, Case{nullptr, false}}) {
    ThreadResult<Result<bool>> result;
    std::jthread opener([&] { result.Set(Confirm("Title", "<b>alice</b> (7)")); });
    QWidget* w = nullptr;
    ASSERT_TRUE(PumpUntil([&] { return (w = FindWindow("confirm-dialog")) != nullptr; }));
    EXPECT_EQ(w->size(), QSize(600, 200));
    EXPECT_EQ(Child<QLabel>(w, "text")->textFormat(), Qt::PlainText);
    if (c.press) {
      Click(Child<QPushButton>(w, c.press));
    } else {
      w->close();
    }
    ASSERT_TRUE(PumpUntil([&] { return result.Ready(); }));
    EXPECT_FALSE(result.Get().err);
    EXPECT_EQ(result.Get().value, c.want) << (c.press ? c.press : "close box");
  }
}

TEST_F(WindowsTest, AStoppedTaskClosesItsWindow) {
  std::stop_source task;
  ThreadResult<Error> result;
  std::jthread opener([&] { result.Set(OpenAccounts(bus_->NewClient("gui-accounts"), task.get_token())); });
  ASSERT_TRUE(PumpUntil([&] { return FindWindow("accounts-window") != nullptr; }));
  task.request_stop();
  ASSERT_TRUE(PumpUntil([&] { return result.Ready(); }));
  EXPECT_FALSE(FindWindow("accounts-window"));
}

TEST_F(WindowsTest, WindowsShareOneCachedIcon) {
  auto [a, aerr] = GetMainIcon();
  auto [b, berr] = GetMainIcon();
  ASSERT_FALSE(aerr);
  ASSERT_FALSE(berr);
  EXPECT_EQ(a.cacheKey(), b.cacheKey());
  EXPECT_FALSE(a.pixmap(16, 16).isNull());
  EXPECT_FALSE(TrayIcon(true).isNull());
  EXPECT_FALSE(TrayIcon(false).isNull());
  EXPECT_EQ(BannerPlaceholder().size(), QSize(712, 400));
}

}  // namespace
}  // namespace nubrix::gui
