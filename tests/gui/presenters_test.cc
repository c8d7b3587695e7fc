// The windows' presenters against a fake view and a real bus: what each
// window shows, which controls work when, what the user's clicks hand back
// and how bus events reach an open window. No toolkit: the test's thread
// plays the window's thread and runs what the presenters post to it.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "event/bus.h"
#include "gui/base/accounts_presenter.h"
#include "gui/base/banners_presenter.h"
#include "gui/base/confirm_presenter.h"
#include "gui/base/settings_presenter.h"
#include "gui/base/topics.h"
#include "korvex/topics.h"
#include "settings/languages.h"
#include "settings/settings.h"
#include "tools/translations.h"

#include "../event/topic_probe.h"

namespace nubrix::gui {
namespace {

using namespace std::chrono_literals;
using event::testing::TopicProbe;
namespace fs = std::filesystem;

// The controls as plain values, and the window's queue of posted work.
class FakeView : public WindowView {
 public:
  // The defaults describe a control that nobody has touched: on, visible, unchecked and with no
  // row selected (-1). A test that finds a control off or hidden therefore knows that the
  // presenter made it so.
  struct Control {
    std::string text;
    bool checked = false;
    bool enabled = true;
    bool visible = true;
    std::vector<std::string> rows;
    int selected = -1;
  };

  void SetText(int c, const std::string& text) override { controls_[c].text = text; }
  std::string Text(int c) const override { return At(c).text; }
  void SetChecked(int c, bool on) override { controls_[c].checked = on; }
  bool Checked(int c) const override { return At(c).checked; }
  void SetEnabled(int c, bool on) override { controls_[c].enabled = on; }
  void SetVisible(int c, bool on) override { controls_[c].visible = on; }
  // New rows drop the selection, since an old index would point at a different entry. A presenter
  // that wants a row selected has to select it after it sets the rows.
  void SetRows(int c, const std::vector<std::string>& rows) override {
    controls_[c].rows = rows;
    controls_[c].selected = -1;
  }
  void RemoveRow(int c, int row) override {
    auto& rows = controls_[c].rows;
    // A row outside the list fails the test and returns here, before erase could be given an
    // invalid iterator.
    ASSERT_TRUE(row >= 0 && static_cast<size_t>(row) < rows.size()) << row;
    rows.erase(rows.begin() + row);
    controls_[c].selected = -1;
  }
  int SelectedRow(int c) const override { return At(c).selected; }
  // Only the selection changes and the presenter hears nothing, unlike Choose, which also calls
  // OnRowChosen.
  void SelectRow(int c, int row) override { controls_[c].selected = row; }
  void Close() override { closed = true; }
  // The one method here that takes the lock, so it may be called from any thread. The setters and
  // getters touch controls_ without a lock, so other threads must reach the controls through a
  // function posted here.
  void Post(std::function<void()> fn) override {
    std::lock_guard lk(mu_);
    posted_.push_back(std::move(fn));
    cv_.notify_all();
  }

  // Reading never adds an entry to the map: a control that was never set yields the shared
  // default. A reference to a stored control stays valid while others are added, because std::map
  // doesn't move its nodes.
  const Control& At(int c) const {
    static const Control kNone;
    auto it = controls_.find(c);
    return it == controls_.end() ? kNone : it->second;
  }

  // The window's loop: runs posted work until `done` holds.
  bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds wait = 5s) {
    // One deadline covers all the waits of the loop; it doesn't start again with each posted
    // function.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    // The condition is tested before any work is taken, so one that already holds runs nothing,
    // and whatever is still queued stays there for a later call.
    while (!done()) {
      std::unique_lock lk(mu_);
      // On a timeout the condition gets a last look, and that is the result. It is called with mu_
      // held here, so `done` must not call Post.
      if (!cv_.wait_until(lk, deadline, [&] { return !posted_.empty(); })) return done();
      auto fn = std::move(posted_.front());
      posted_.pop_front();
      // The lock is released before the function runs, because the function may post more work and
      // mu_ can't be locked twice by one thread.
      lk.unlock();
      fn();
    }
    return true;
  }

  // The user, who can only work controls that are on.
  void Click(WindowPresenter& p, int c) {
    // A click on a control that is off is dropped, as a toolkit would do, so tests can click
    // freely and check that nothing happened.
    if (At(c).enabled) p.OnClick(c);
  }
  void Toggle(WindowPresenter& p, int c) {
    if (!At(c).enabled) return;
    // The check flips before the presenter is told, so OnClick already reads the new state through
    // Checked.
    controls_[c].checked = !controls_[c].checked;
    p.OnClick(c);
  }
  void Choose(WindowPresenter& p, int c, int row) {
    // The selection is in place before the call, so that OnRowChosen can read it with SelectedRow.
    // Unlike Click and Toggle, this doesn't look at whether the control is on.
    controls_[c].selected = row;
    p.OnRowChosen(c);
  }
  // Typing gives no notice: a presenter sees the text when it next reads the field. Callers check
  // for themselves that the field is on.
  void Type(int c, const std::string& text) { controls_[c].text = text; }

  bool closed = false;

 private:
  std::map<int, Control> controls_;  // the test's thread only
  std::mutex mu_;
  std::condition_variable cv_;
  // Guarded by mu_, and run in the order posted.
  std::deque<std::function<void()>> posted_;
};

// A phrase of one language, read from its own text.
std::string PhraseOf(std::string_view code, std::string_view key) {
  // The phrase comes from a Translations object of its own and not from the language in force, so
  // a test can compare the two. An unknown language code gives the key itself back.
  for (const settings::Language& l : settings::Languages()) {
    if (l.value != code) continue;
    tools::Translations t;
    IgnoreError(t.SetLocaleFromJson(l.text), "the built-in texts are checked by their own test");
    return t.Translate(key);
  }
  return std::string(key);
}

// Shared ground for the presenter tests: a real bus, a probe on it that plays the other side of
// each conversation, a temporary folder and the settings data that the settings window edits.
class PresenterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // ApplyTranslations returns an error that tests true on failure, hence the ASSERT_FALSE here
    // and below. The language is shared by the whole process, so each test sets its own start.
    ASSERT_FALSE(settings::ApplyTranslations("en_US"));
    bus_ = event::NewBus(stop_.get_token());
    probe_.emplace(bus_->NewClient("probe"));
    // The probe watches before any presenter starts, because presenters publish requests from
    // Start and the tests expect to find them.
    probe_->Watch(topics::gui::kTranslate, topics::gui_settings::kRequestKorvexSettings,
                  topics::gui_accounts::kRequestLinkedAccounts, topics::gui_accounts::kRequestUnlinkAccount,
                  topics::korvex::kView);
    // The process id keeps test processes that run at the same time out of each other's folders.
    dir_ = fs::temp_directory_path() / ("nubrix-presenters-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    data_.Version = "5.2.3";
    data_.Branch = "pr";
    data_.Os = "linux";
    data_.Arch = "amd64";
    data_.Locales = settings::GetLocaleItems();
    data_.Locale = "en_US";
    // Only a path: the folder itself isn't created here.
    data_.GamesDir = (dir_ / "games").string();
    data_.DownloadLimit = 7;
  }
  void TearDown() override {
    IgnoreError(settings::ApplyTranslations("en_US"), "the next test starts from English again");
    // With an error code, a folder that can't be removed doesn't throw out of TearDown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Opens a settings presenter on data_, which it writes to on confirm; the tests read the outcome
  // there. Without a chooser of the test's own, the folder dialog answers with an error, as if the
  // user had cancelled it.
  std::unique_ptr<SettingsPresenter> Settings(FakeView& view, SettingsPresenter::ChooseFolder choose = {}) {
    if (!choose) choose = [](const std::string&, const std::string&) -> Result<std::string> { return Error("canceled"); };
    auto p = std::make_unique<SettingsPresenter>(data_, bus_->NewClient("gui-settings"), view, std::move(choose));
    p->Start(stop_.get_token());
    // Takes the request made by Start off the probe, so a test that opens several windows checks
    // one request for each.
    EXPECT_TRUE(probe_->Next(topics::gui_settings::kRequestKorvexSettings));
    return p;
  }

  // The row of a language in the same list that SetUp puts into data_.Locales, so it can be
  // compared with the language control's selection. An unknown code gives -1, which also means no
  // selection.
  static int Row(const char* code) {
    const auto items = settings::GetLocaleItems();
    for (size_t i = 0; i < items.size(); ++i) {
      if (items[i].value == code) return static_cast<int>(i);
    }
    return -1;
  }

  // Members are destroyed in reverse order, so the probe, which holds a client of the bus, goes
  // before the bus. Keep the order when adding members.
  std::stop_source stop_;
  std::shared_ptr<event::Bus> bus_;
  std::optional<TopicProbe> probe_;
  fs::path dir_;
  SettingsData data_;
};

// Every window shows its phrases, and shows them again in the new language
// when another window announces one on the bus.
TEST_F(PresenterTest, EveryWindowRelabelsOnALanguageChange) {
  using S = SettingsPresenter;
  using A = AccountsPresenter;
  using B = BannersPresenter<std::string>;
  // Each case opens a window on the given view and returns its presenter already started, along
  // with pairs of a control and the key of the phrase it must show.
  struct Case {
    const char* window;
    std::function<std::shared_ptr<WindowPresenter>(FakeView&)> open;
    std::vector<std::pair<int, const char*>> phrases;
  } cases[] = {
      {"settings",
       [&](FakeView& v) { return std::shared_ptr<WindowPresenter>(Settings(v)); },
       {{S::kWindow, "settings_title"},
        {S::kLanguageLabel, "settings_language"},
        {S::kGamesDirGroup, "settings_games_dir"},
        {S::kChangeDir, "settings_games_dir_change"},
        {S::kDontShowGroup, "settings_dont_show"},
        {S::kNotifications, "settings_notifications"},
        {S::kAdvertisement, "settings_advertisement"},
        {S::kSpecialOffers, "settings_special_offers"},
        {S::kOtherGroup, "settings_other"},
        {S::kAutoStart, "settings_auto_start"},
        {S::kDownloadLimitLabel, "settings_download_limit"},
        {S::kLimitWhilePlaying, "settings_limit_while_playing"},
        {S::kDownloadLimitPlayingLabel, "settings_download_limit_playing"},
        {S::kConfirm, "confirm"},
        {S::kCancel, "cancel"}}},
      {"accounts",
       [&](FakeView& v) {
         auto p = std::make_shared<A>(bus_->NewClient("gui-accounts"), v);
         p->Start(stop_.get_token());
         return p;
       },
       {{A::kWindow, "accounts_title"},
        {A::kExplain, "accounts_explain"},
        {A::kUnlink, "accounts_unlink"},
        {A::kRefresh, "accounts_refresh"},
        {A::kClose, "close"},
        {A::kEmpty, "accounts_empty"}}},
      {"banners",
       [&](FakeView& v) {
         // No banners and a toolkit that does nothing are enough here, since only the labels are
         // checked.
         auto p = std::make_shared<B>(std::vector<korvex::WindowBanner>{}, bus_->NewClient("gui-banners"), v, "",
                                      B::Toolkit{.fetch = [](const std::string&, std::stop_token) {
                                                   return std::optional<std::string>();
                                                 },
                                                 .show = [](const std::string&) {},
                                                 .leave_top = [] {},
                                                 .open_link = [](const std::string&) {}},
                                      stop_.get_token());
         p->Start(stop_.get_token());
         return p;
       },
       {{B::kWindow, "banners_title"}, {B::kBack, "prev_button"}, {B::kNext, "next_button"}, {B::kOpen, "open_button"}}},
  };
  for (const Case& c : cases) {
    // The case before left Japanese in force, and the window has to open in English for the change
    // to show.
    ASSERT_FALSE(settings::ApplyTranslations("en_US"));
    FakeView view;
    // Declared after the view, so destroyed before it: the presenter keeps using the view for as
    // long as it lives.
    auto presenter = c.open(view);
    for (const auto& [control, key] : c.phrases) {
      EXPECT_EQ(view.Text(control), PhraseOf("en_US", key)) << c.window << " " << key;
    }
    // This changes the phrases but tells no window. The event published next is what makes the
    // open window read them again.
    ASSERT_FALSE(settings::ApplyTranslations("ja_JP"));
    probe_->Publish(topics::gui::kTranslate);
    auto relabelled = [&] {
      for (const auto& [control, key] : c.phrases) {
        if (view.Text(control) != PhraseOf("ja_JP", key)) return false;
      }
      return true;
    };
    // The result is left unused on purpose. If the wait runs out, the checks below name each
    // phrase that is still wrong.
    view.RunUntil(relabelled);
    for (const auto& [control, key] : c.phrases) {
      EXPECT_EQ(view.Text(control), PhraseOf("ja_JP", key)) << c.window << " " << key;
    }
    EXPECT_TRUE(probe_->Next(topics::gui::kTranslate));  // the test's own
  }
  // The version line is built from a phrase with values filled in, so it can't stand in the table
  // above. Japanese is still in force here, for the window and for the expected text alike.
  FakeView view;
  auto settings = Settings(view);
  EXPECT_EQ(view.Text(SettingsPresenter::kVersion),
            tools::TranslateF("settings_version", "5.2.3", "pr", "linux", "amd64"));
}

// The advertising filters work once the service has said what the user
// chose before (an event while the window is open); the while-playing field
// works while its check is on, and unchecked it hands back no limit of its
// own whatever it holds.
TEST_F(PresenterTest, SettingsEnableRulesAndTheWhilePlayingCheck) {
  using S = SettingsPresenter;
  // For example "turned off" opens with 5, so the check starts on; one click clears it, the field
  // goes off and confirming stores 0. In "typed while off" the field never comes on, so the 8
  // isn't typed and 0 is stored.
  struct Case {
    const char* name;
    int stored;       // the while-playing limit the window opens with
    bool toggle;      // the user clicks the check once
    const char* typed;  // then types into the field, when it works
    bool checked;
    int confirmed;
  } cases[] = {
      {"none stored", 0, false, nullptr, false, 0},
      {"one stored", 5, false, nullptr, true, 5},
      {"turned off", 5, true, nullptr, false, 0},
      {"turned on and typed", 0, true, "8", true, 8},
      {"typed while off", 0, false, "8", false, 0},
  };
  for (const Case& c : cases) {
    data_.DownloadLimitPlaying = c.stored;
    FakeView view;
    auto p = Settings(view);
    EXPECT_EQ(view.Checked(S::kLimitWhilePlaying), c.stored > 0) << c.name;
    // Until the service has answered, the window doesn't know the user's earlier choice, so none
    // of the filters may be changed.
    for (int filter : {S::kDontShowGroup, S::kNotifications, S::kAdvertisement, S::kSpecialOffers}) {
      EXPECT_FALSE(view.At(filter).enabled) << c.name << " " << filter;
    }
    if (c.toggle) view.Toggle(*p, S::kLimitWhilePlaying);
    // Type doesn't look at whether a field is on, so the test does, as a user couldn't type into a
    // field that is off.
    if (c.typed && view.At(S::kDownloadLimitPlaying).enabled) view.Type(S::kDownloadLimitPlaying, c.typed);
    EXPECT_EQ(view.Checked(S::kLimitWhilePlaying), c.checked) << c.name;
    EXPECT_EQ(view.At(S::kDownloadLimitPlaying).enabled, c.checked) << c.name;
    EXPECT_EQ(view.At(S::kDownloadLimitPlayingLabel).enabled, c.checked) << c.name;

    probe_->Publish(topics::gui_settings::kKorvexSettings, korvex::FilterParams{.DisableAdvertisement = true});
    // The event reaches the controls through work posted to the window, so the test has to run
    // that work before it looks.
    ASSERT_TRUE(view.RunUntil([&] { return view.At(S::kDontShowGroup).enabled; })) << c.name;
    EXPECT_TRUE(view.At(S::kSpecialOffers).enabled) << c.name;
    // The checks say what not to show: DisableAdvertisement set to true gives a checked box, and
    // the filters left false stay unchecked.
    EXPECT_TRUE(view.Checked(S::kAdvertisement)) << c.name;
    EXPECT_FALSE(view.Checked(S::kNotifications)) << c.name;

    view.Click(*p, S::kConfirm);
    EXPECT_TRUE(view.closed) << c.name;
    EXPECT_EQ(data_.DownloadLimitPlaying, c.confirmed) << c.name;
    EXPECT_EQ(data_.DownloadLimit, 7) << c.name;
    EXPECT_FALSE(data_.KorvexSettings) << c.name;  // the filters as they came
  }
}

// One set of edits, then each way of leaving the window: what the manager
// reads afterwards and what the interface speaks.
TEST_F(PresenterTest, SettingsConfirmHandsBackTheEditsAndCancelChangesNothing) {
  using S = SettingsPresenter;
  { std::ofstream(dir_ / "plain-file") << "x"; }
  // The last row's folder lies below plain-file, which is a regular file, so creating it fails
  // whatever rights the test runs with. That confirm must leave both the window open and the data
  // untouched.
  struct Case {
    const char* name;
    fs::path folder;  // what the folder dialog answers
    int press;
    bool closes;
    bool taken;
  } cases[] = {
      {"confirm", dir_ / "new games", S::kConfirm, true, true},
      {"cancel", dir_ / "new games", S::kCancel, true, false},
      {"a folder that cannot be made", dir_ / "plain-file" / "games", S::kConfirm, false, false},
  };
  for (const Case& c : cases) {
    // An earlier case may have written its edits into data_, so each one starts from the same
    // values.
    data_.Locale = "de_DE";
    data_.AutoStart = false;
    data_.DownloadLimit = 7;
    data_.DownloadLimitPlaying = 0;
    data_.KorvexSettings.reset();
    // The language in force has to match data_.Locale, because the cancel case expects to come
    // back to German.
    ASSERT_FALSE(settings::ApplyTranslations("de_DE"));
    // Copied before the window opens, as the measure of "nothing changed".
    const SettingsData before = data_;
    FakeView view;
    std::string dialog_title, dialog_start;
    auto p = Settings(view, [&](const std::string& title, const std::string& start) -> Result<std::string> {
      dialog_title = title;
      dialog_start = start;
      return c.folder.string();
    });
    EXPECT_EQ(view.SelectedRow(S::kLanguage), Row("de_DE")) << c.name;
    // Languages are listed under their own names, so the French row reads the same while German is
    // in force.
    EXPECT_EQ(view.At(S::kLanguage).rows.at(static_cast<size_t>(Row("fr_FR"))), "Français") << c.name;
    EXPECT_EQ(view.Text(S::kGamesDir), before.GamesDir) << c.name;
    EXPECT_EQ(view.Text(S::kDownloadLimit), "7") << c.name;

    // Choosing a language previews it across the interface.
    view.Choose(*p, S::kLanguage, Row("fr_FR"));
    // Taking the preview's event here leaves the probe empty, so the checks at the end only see
    // what confirm or cancel sends.
    EXPECT_TRUE(probe_->Next(topics::gui::kTranslate)) << c.name;
    EXPECT_EQ(tools::Translate("cancel"), PhraseOf("fr_FR", "cancel")) << c.name;
    view.Click(*p, S::kChangeDir);
    // The window opened in German, so a French title shows that the phrase is looked up at the
    // click and not kept from the start.
    EXPECT_EQ(dialog_title, PhraseOf("fr_FR", "settings_games_dir_change_title")) << c.name;
    EXPECT_EQ(dialog_start, before.GamesDir) << c.name;
    EXPECT_EQ(view.Text(S::kGamesDir), c.folder.string()) << c.name;
    view.Toggle(*p, S::kAutoStart);
    view.Type(S::kDownloadLimit, "12");
    // The stored limit is 0, so this click turns the check on, and the 3 typed next counts when
    // the window is confirmed.
    view.Toggle(*p, S::kLimitWhilePlaying);
    view.Type(S::kDownloadLimitPlaying, "3");
    probe_->Publish(topics::gui_settings::kKorvexSettings, korvex::FilterParams{});
    // The answer has to arrive first: Toggle ignores a control that is off, and the click on the
    // notifications check would be lost.
    ASSERT_TRUE(view.RunUntil([&] { return view.At(S::kNotifications).enabled; })) << c.name;
    view.Toggle(*p, S::kNotifications);

    view.Click(*p, c.press);
    EXPECT_EQ(view.closed, c.closes) << c.name;
    if (c.taken) {
      EXPECT_EQ(data_.Locale, "fr_FR") << c.name;
      EXPECT_EQ(data_.GamesDir, c.folder.string()) << c.name;
      // Nothing in the test made this folder; confirming did.
      EXPECT_TRUE(fs::is_directory(c.folder)) << c.name;
      EXPECT_TRUE(data_.AutoStart) << c.name;
      EXPECT_EQ(data_.DownloadLimit, 12) << c.name;
      EXPECT_EQ(data_.DownloadLimitPlaying, 3) << c.name;
      ASSERT_TRUE(data_.KorvexSettings) << c.name;
      // The service's answer had no filter set and the user clicked one, so exactly that one is
      // handed back.
      EXPECT_TRUE(data_.KorvexSettings->Equals(korvex::FilterParams{.DisableNotifications = true})) << c.name;
      // The new language was announced when it was chosen, so confirming must not announce it a
      // second time.
      EXPECT_TRUE(probe_->Quiet(topics::gui::kTranslate, 50ms)) << c.name;
      // The next case names the same folder and should start without it.
      fs::remove_all(c.folder);
    } else {
      // These checks also cover the confirm that failed: the edits are taken together or not at
      // all, with no field stored before the folder turned out to be impossible.
      EXPECT_EQ(data_.Locale, before.Locale) << c.name;
      EXPECT_EQ(data_.GamesDir, before.GamesDir) << c.name;
      EXPECT_EQ(data_.AutoStart, before.AutoStart) << c.name;
      EXPECT_EQ(data_.DownloadLimit, before.DownloadLimit) << c.name;
      EXPECT_EQ(data_.DownloadLimitPlaying, before.DownloadLimitPlaying) << c.name;
      EXPECT_FALSE(data_.KorvexSettings) << c.name;
    }
    // Cancel undoes the preview; a window left open keeps it.
    if (c.press == S::kCancel) {
      // The other windows followed the preview into French, so cancelling has to announce the way
      // back to German as well.
      EXPECT_TRUE(probe_->Next(topics::gui::kTranslate)) << c.name;
      EXPECT_EQ(tools::Translate("cancel"), PhraseOf("de_DE", "cancel")) << c.name;
    } else if (!c.closes) {
      EXPECT_EQ(tools::Translate("cancel"), PhraseOf("fr_FR", "cancel")) << c.name;
    }
  }
}

// From each request until its answer the window waits, with the list and both buttons off. The
// test walks through a failed load, a good one, a failed unlink, a finished one and an empty list.
TEST_F(PresenterTest, AccountsFollowTheAuthenticatorsAnswers) {
  using A = AccountsPresenter;
  namespace accounts = topics::gui_accounts;
  FakeView view;
  AccountsPresenter p(bus_->NewClient("gui-accounts"), view);
  p.Start(stop_.get_token());
  EXPECT_TRUE(probe_->Next(accounts::kRequestLinkedAccounts));
  auto works = [&] { return view.At(A::kList).enabled && view.At(A::kUnlink).enabled && view.At(A::kRefresh).enabled; };
  // Checked one by one, because a negated `works` would hold with just one of the three off.
  EXPECT_FALSE(view.At(A::kList).enabled);
  EXPECT_FALSE(view.At(A::kUnlink).enabled);
  EXPECT_FALSE(view.At(A::kRefresh).enabled);
  // While the first answer is outstanding the window claims neither a failure nor an empty list.
  EXPECT_FALSE(view.At(A::kError).visible);
  EXPECT_FALSE(view.At(A::kEmpty).visible);

  probe_->Publish(accounts::kLinkedAccountsFail);
  // A failed load also ends the wait, so that the user can press refresh and try again.
  ASSERT_TRUE(view.RunUntil(works));
  EXPECT_TRUE(view.At(A::kError).visible);
  EXPECT_EQ(view.Text(A::kError), PhraseOf("en_US", "accounts_load_failed"));

  view.Click(p, A::kRefresh);
  EXPECT_TRUE(probe_->Next(accounts::kRequestLinkedAccounts));
  // The controls go off within the click itself, before any posted work runs, so a second click
  // can't send a second request.
  EXPECT_FALSE(works());
  probe_->Publish(accounts::kLinkedAccounts,
                  std::vector<auth::LinkedAccount>{{7, "alice", 0, 0}, {8, "bob", 0, 0}, {9, "carol", 0, 0}});
  ASSERT_TRUE(view.RunUntil([&] { return view.At(A::kList).rows.size() == 3; }));
  EXPECT_TRUE(works());
  EXPECT_FALSE(view.At(A::kError).visible);
  EXPECT_FALSE(view.At(A::kEmpty).visible);

  view.Click(p, A::kUnlink);  // nothing selected: nothing asked
  EXPECT_TRUE(probe_->Quiet(accounts::kRequestUnlinkAccount, 50ms));
  view.SelectRow(A::kList, 1);
  view.Click(p, A::kUnlink);
  // Row 1 is bob, and the request carries his account id, 8, not the row number.
  EXPECT_EQ(probe_->Next(accounts::kRequestUnlinkAccount), 8u);
  EXPECT_FALSE(works());
  probe_->Publish(accounts::kUnlinkAccountFail, 8u);
  ASSERT_TRUE(view.RunUntil(works));
  EXPECT_EQ(view.Text(A::kError), PhraseOf("en_US", "account_unlink_failed"));
  probe_->Publish(accounts::kUnlinkedAccount, 8u);
  // Only bob's row goes, so carol moves up from row 2 to row 1.
  ASSERT_TRUE(view.RunUntil([&] { return view.At(A::kList).rows.size() == 2; }));
  // rfind with position 0 is a test for how the text begins; the rest of the row isn't checked.
  EXPECT_EQ(view.At(A::kList).rows[0].rfind("alice (7) ", 0), 0u);
  EXPECT_EQ(view.At(A::kList).rows[1].rfind("carol (9) ", 0), 0u);
  // The message of the failed unlink must not outlast the unlink that worked.
  EXPECT_FALSE(view.At(A::kError).visible);
  // An account already gone changes nothing but still ends the wait.
  probe_->Publish(accounts::kUnlinkedAccount, 8u);
  probe_->Publish(accounts::kLinkedAccounts, std::vector<auth::LinkedAccount>{});
  ASSERT_TRUE(view.RunUntil([&] { return view.At(A::kEmpty).visible; }));
  EXPECT_TRUE(view.At(A::kList).rows.empty());

  EXPECT_FALSE(view.closed);
  view.Click(p, A::kClose);
  EXPECT_TRUE(view.closed);
}

TEST_F(PresenterTest, ConfirmAnswersYesOnlyForYes) {
  using C = ConfirmPresenter;
  struct Case {
    int press;
    bool want;
  } cases[] = {{C::kYes, true}, {C::kNo, false}};
  for (const Case& c : cases) {
    FakeView view;
    // Starts as the opposite of the expected answer, so the test fails if the presenter leaves it
    // alone for either button.
    bool yes = !c.want;
    ConfirmPresenter p(view, yes);
    p.Start("Link?", "<b>alice</b> (7)");
    EXPECT_EQ(view.Text(C::kWindow), "Link?");
    EXPECT_EQ(view.Text(C::kText), "<b>alice</b> (7)");
    EXPECT_EQ(view.Text(C::kYes), PhraseOf("en_US", "yes"));
    EXPECT_EQ(view.Text(C::kNo), PhraseOf("en_US", "no"));
    view.Click(p, c.press);
    EXPECT_TRUE(view.closed);
    EXPECT_EQ(yes, c.want);
  }
}

// Pictures come from a table: a known link gives its picture, any other
// fails as a refused download does.
TEST_F(PresenterTest, BannersPageShowPicturesAsTheyArriveAndOpenLinks) {
  using B = BannersPresenter<std::string>;
  // One banner has no page buttons and its window closes once the link is opened; with several,
  // the window pages and stays open.
  struct Case {
    const char* name;
    size_t banners;
    bool paging;
    bool open_closes;
  } cases[] = {{"one", 1, false, true}, {"three", 3, true, false}};
  for (const Case& c : cases) {
    std::vector<korvex::WindowBanner> banners;
    for (size_t i = 0; i < c.banners; ++i) {
      const std::string n = std::to_string(i);
      // The second banner's link is the one the table doesn't know, so with three banners the
      // middle page never gets its picture.
      banners.push_back({"v" + n, i == 1 ? "https://pictures.test/missing" : "https://pictures.test/" + n,
                         "https://nubrix.example/click?k=" + n});
    }
    FakeView view;
    std::vector<std::string> shown, opened;  // the window's thread only
    bool left_top = false;
    // The test keeps the client it hands to the presenter, because it needs that client's id for
    // the close events at the end.
    event::Client own = bus_->NewClient("gui-banners");
    // Declared after the view, the vectors and left_top, which its callbacks use, so it is
    // destroyed first. The fetch callback captures nothing and can run on any thread.
    B p(banners, own, view, "placeholder",
        {.fetch = [](const std::string& url, std::stop_token) -> std::optional<std::string> {
           if (url.ends_with("missing")) return std::nullopt;
           return "picture of " + url;
         },
         .show = [&](const std::string& picture) { shown.push_back(picture); },
         .leave_top = [&] { left_top = true; },
         .open_link = [&](const std::string& link) { opened.push_back(link); }},
        stop_.get_token());
    p.Start(stop_.get_token());
    EXPECT_EQ(view.At(B::kBack).visible, c.paging) << c.name;
    EXPECT_EQ(view.At(B::kNext).visible, c.paging) << c.name;
    EXPECT_FALSE(view.At(B::kBack).enabled) << c.name;
    EXPECT_EQ(view.At(B::kNext).enabled, c.paging) << c.name;
    // An assertion and not an expectation, since front() on an empty vector is undefined.
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.front(), "placeholder") << c.name;
    EXPECT_EQ(probe_->Next(topics::korvex::kView), "v0") << c.name;
    ASSERT_TRUE(view.RunUntil([&] { return shown.back() == "picture of https://pictures.test/0"; })) << c.name;

    if (c.paging) {
      view.Click(p, B::kNext);  // a picture that never comes
      // The placeholder returns within the click, so the picture of the page before never stays up
      // beside the new page.
      EXPECT_EQ(shown.back(), "placeholder");
      EXPECT_TRUE(view.At(B::kBack).enabled);
      view.Click(p, B::kNext);
      EXPECT_FALSE(view.At(B::kNext).enabled);
      // The next view reported after v0 is v2: the middle page, whose picture failed, wasn't
      // counted as seen.
      EXPECT_EQ(probe_->Next(topics::korvex::kView), "v2");
      ASSERT_TRUE(view.RunUntil([&] { return shown.back() == "picture of https://pictures.test/2"; }));
      // Two steps back, from page 2 through the page without a picture to page 0.
      view.Click(p, B::kBack);
      view.Click(p, B::kBack);
      EXPECT_FALSE(view.At(B::kBack).enabled);
      EXPECT_EQ(shown.back(), "picture of https://pictures.test/0");  // cached: shown at once, no second view
      EXPECT_TRUE(probe_->Quiet(topics::korvex::kView, 50ms));
    }

    // A click on the picture acts like the open button.
    view.Click(p, B::kPicture);
    EXPECT_EQ(opened, std::vector<std::string>{"https://nubrix.example/click?k=0"}) << c.name;
    EXPECT_EQ(view.closed, c.open_closes) << c.name;
    // leave_top is called exactly when the window stays open after the link was opened.
    EXPECT_EQ(left_top, !c.open_closes) << c.name;
    // The single banner's window has closed by now, and what follows needs an open one.
    if (c.open_closes) continue;

    // Its own id leaves it open; another window's id closes it.
    probe_->Publish(topics::gui_banners::kClose, own.id());
    // This wait is meant to run out: for 100 ms it runs whatever the event posts, and the window
    // must still be open afterwards.
    EXPECT_FALSE(view.RunUntil([&] { return view.closed; }, 100ms));
    probe_->Publish(topics::gui_banners::kClose, event::NewClientId());
    ASSERT_TRUE(view.RunUntil([&] { return view.closed; }));
  }
}

}  // namespace
}  // namespace nubrix::gui
