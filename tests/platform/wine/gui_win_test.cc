// The native Windows interface on a real Win32 implementation (wine on a
// virtual display in CI): the tray icon and its menu, the small windows
// driven through their buttons, and the interface's loop ending on Quit.
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <map>
#include <thread>

#include "event/bus.h"
#include "gui/embedded_art.h"
#include "gui/base/local_date.h"
#include "gui/picture_bytes.h"
#include "gui/toast_script.h"
#include "gui/base/topics.h"
#include "gui/tray_win.h"
#include "gui/base/user_interface.h"
#include "gui/win_window.h"
#include "gui/base/dialogs.h"
#include "gui/windows_win.h"
#include "korvex/topics.h"
#include "platform/registry/registry.h"
#include "platform/registry/wide_win.h"
#include "settings/languages.h"
#include "settings/settings.h"
#include "tools/translations.h"

#include "../../event/topic_probe.h"

namespace nubrix::gui {

// The banners window's pictures come from this table instead of the
// network: a known link gives its bytes, any other fails as a refused
// download does. Counts every request.
std::map<std::string, std::string> g_pictures;
std::atomic<int> g_picture_requests = 0;

Result<std::string> FetchPictureBytes(const std::string& url, std::stop_token) {
  ++g_picture_requests;
  auto it = g_pictures.find(url);
  if (it == g_pictures.end()) return Error("status 404");
  return it->second;
}

namespace {

using namespace std::chrono_literals;
using event::testing::TopicProbe;
namespace fs = std::filesystem;

constexpr auto kWait = 10s;

// Runs this thread's messages until `done` holds or the wait runs out.
template <class Pred>
bool PumpUntil(Pred done, std::chrono::milliseconds wait = kWait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) continue;
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
  return true;
}

// Waits (without a message loop of its own) for a window of another thread.
template <class Pred>
bool WaitFor(Pred done, std::chrono::milliseconds wait = kWait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

std::wstring Text(HWND hwnd) {
  wchar_t text[512] = {};
  GetWindowTextW(hwnd, text, 512);
  return text;
}

std::wstring Phrase(const char* key) { return platform::Wide(tools::Translate(key)); }

// The control's own visibility; the window may not be shown yet.
bool Shown(HWND control) { return (GetWindowLongW(control, GWL_STYLE) & WS_VISIBLE) != 0; }

void Click(HWND window, int id) { PostMessageW(GetDlgItem(window, id), BM_CLICK, 0, 0); }

SIZE ClientSize(HWND hwnd) {
  RECT r{};
  GetClientRect(hwnd, &r);
  return {r.right - r.left, r.bottom - r.top};
}

class GuiWinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(settings::ApplyTranslations("en_US"));
    bus_ = event::NewBus(stop_.get_token());
    probe_.emplace(bus_->NewClient("probe"));
    win::SetWindowsOpen(true);
  }
  void TearDown() override {
    win::SetWindowsOpen(false);
    win::CloseAllWindows();
    IgnoreError(settings::ApplyTranslations("en_US"), "the next test starts from English again");
  }

  std::stop_source stop_;
  std::shared_ptr<event::Bus> bus_;
  std::optional<TopicProbe> probe_;
};

bool IconKnownToShell(HWND hwnd) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof(data);
  data.hWnd = hwnd;
  data.uID = win::kTrayIconId;
  data.uFlags = NIF_TIP;
  return Shell_NotifyIconW(NIM_MODIFY, &data);
}

// The toast goes through the system's PowerShell, started hidden on the
// script and the document, both in the temporary folder and both gone
// afterwards. (Wine's powershell.exe runs no script and ends with 0, so
// under wine this shows the start, the wait and the clean-up, not the toast.)
TEST(ToastScriptTest, RunsPowerShellOnPrivateFilesAndRemovesThem) {
  const fs::path temp = fs::temp_directory_path() / ("nubrix-toast-" + std::to_string(GetCurrentProcessId()));
  fs::create_directories(temp);
  wchar_t old_tmp[MAX_PATH + 1] = {};
  const DWORD had_tmp = GetEnvironmentVariableW(L"TMP", old_tmp, MAX_PATH + 1);
  ASSERT_TRUE(SetEnvironmentVariableW(L"TMP", (temp.wstring() + L"\\").c_str()));
  Error err = ShowToastDocument("<toast><visual><binding template=\"ToastGeneric\"><text>\u00e9 \u5317</text>"
                                "</binding></visual></toast>",
                                {});
  SetEnvironmentVariableW(L"TMP", had_tmp ? old_tmp : nullptr);
  EXPECT_FALSE(err) << err.Text();
  EXPECT_TRUE(fs::is_empty(temp)) << "temporary files left behind";
  std::error_code ec;
  fs::remove_all(temp, ec);
}

std::wstring OwnFolder() {
  wchar_t self[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring path(self, n);
  return path.substr(0, path.find_last_of(L'\\') + 1);
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A script that fails or hangs is an error, which makes the caller show a
// balloon instead; the hung one is ended at the limit. The script and the
// document exist while the program runs and are gone afterwards either way.
// (toast_stub.c stands in for PowerShell.)
TEST(ToastScriptTest, AFailedOrHungScriptIsAnErrorAndLeavesNoFiles) {
  const fs::path temp = fs::temp_directory_path() / ("nubrix-toast-stub-" + std::to_string(GetCurrentProcessId()));
  fs::create_directories(temp);
  const fs::path log = temp.parent_path() / ("nubrix-toast-stub-" + std::to_string(GetCurrentProcessId()) + ".log");
  wchar_t old_tmp[MAX_PATH + 1] = {};
  const DWORD had_tmp = GetEnvironmentVariableW(L"TMP", old_tmp, MAX_PATH + 1);
  ASSERT_TRUE(SetEnvironmentVariableW(L"TMP", (temp.wstring() + L"\\").c_str()));
  SetEnvironmentVariableW(L"NUBRIX_TOAST_STUB_LOG", log.wstring().c_str());
  const ToastRunner runner{platform::Narrow(OwnFolder() + L"toast_stub.exe"), 1500ms};
  struct Case {
    const wchar_t* mode;
    std::string want;  // a part of the error's text; empty: no error
  } cases[] = {
      {L"exit 0", ""},
      {L"exit 3", "toast script failed with exit code 3"},
      {L"hang", "toast script still running after 1500 ms: ended"},
  };
  for (const Case& c : cases) {
    fs::remove(log);
    SetEnvironmentVariableW(L"NUBRIX_TOAST_STUB", c.mode);
    const auto started = std::chrono::steady_clock::now();
    Error err = ShowToastDocument("<toast/>", {}, runner);
    const std::string mode = platform::Narrow(c.mode);
    if (c.want.empty()) {
      EXPECT_FALSE(err) << mode << ": " << err.Text();
    } else {
      EXPECT_NE(err.Text().find(c.want), std::string::npos) << mode << ": " << err.Text();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s) << mode;
    EXPECT_EQ(ReadFile(log), "args=7 script=1 document=1\n") << mode;
    EXPECT_TRUE(fs::is_empty(temp)) << mode << ": temporary files left behind";
  }
  SetEnvironmentVariableW(L"NUBRIX_TOAST_STUB", nullptr);
  SetEnvironmentVariableW(L"NUBRIX_TOAST_STUB_LOG", nullptr);
  SetEnvironmentVariableW(L"TMP", had_tmp ? old_tmp : nullptr);
  std::error_code ec;
  fs::remove(log, ec);
  fs::remove_all(temp, ec);
}

// The id the toasts are shown for is registered for this user with the
// product's name, so that Windows shows them for a portable agent too.
TEST(ToastScriptTest, RegistersTheAppIdTheScriptShowsFor) {
  ASSERT_FALSE(RegisterToastAppId());
  auto [key, err] = platform::OpenRegistryKey(platform::RegistryRoot::kCurrentUser,
                                              "Software\\Classes\\AppUserModelId\\Nubrix.Launcher",
                                              platform::RegistryAccess::kRead);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(key.GetString("DisplayName").value, "Nubrix Launcher");
  key.Close();
  EXPECT_NE(std::string(kToastScript).find("$app = 'Nubrix.Launcher'"), std::string::npos);
  ASSERT_FALSE(platform::DeleteRegistryKey(platform::RegistryRoot::kCurrentUser, kToastAppIdKey));
}

TEST(CutUtf16Test, KeepsRoomForTheZeroAndSurrogatePairsWhole) {
  const std::wstring pair = L"\U0001F600";  // two units
  struct Case {
    std::wstring text;
    size_t units;
    std::wstring want;
  } cases[] = {
      {L"short", 64, L"short"},
      {std::wstring(63, L'a'), 64, std::wstring(63, L'a')},
      {std::wstring(70, L'a'), 64, std::wstring(63, L'a')},
      {std::wstring(62, L'a') + pair, 64, std::wstring(62, L'a')},
      {std::wstring(61, L'a') + pair, 64, std::wstring(61, L'a') + pair},
      {L"x", 0, L""},
  };
  for (const Case& c : cases) EXPECT_EQ(win::CutUtf16(c.text, c.units), c.want) << c.text.size();
}

TEST_F(GuiWinTest, TrayAddsItsIconWithTheMenuAndRemovesIt) {
  HWND hwnd = nullptr;
  {
    auto [tray, err] = win::Tray::New(bus_->NewClient("tray"), stop_.get_token());
    ASSERT_FALSE(err) << err.Text();
    hwnd = tray->hwnd();
    EXPECT_TRUE(tray->added());
    EXPECT_TRUE(IconKnownToShell(hwnd));
    EXPECT_FALSE(tray->connected());
    EXPECT_EQ(tray->tooltip(), Phrase("tray_tooltip"));

    const std::pair<int, const char*> want[] = {
        {win::kGamesItem, "tray_menu_games"},       {0, nullptr},
        {win::kAccountsItem, "tray_menu_accounts"}, {win::kSettingsItem, "tray_menu_settings"},
        {win::kCheckUpdateItem, "tray_menu_check_update"}, {0, nullptr},
        {win::kQuitItem, "tray_menu_quit"},
    };
    auto items = tray->Items();
    ASSERT_EQ(items.size(), std::size(want));
    EXPECT_EQ(GetMenuItemCount(tray->menu()), static_cast<int>(std::size(want)));
    for (size_t i = 0; i < items.size(); ++i) {
      EXPECT_EQ(items[i].id, want[i].first) << i;
      if (want[i].first == 0) {
        EXPECT_EQ(GetMenuState(tray->menu(), static_cast<UINT>(i), MF_BYPOSITION) & MF_SEPARATOR, MF_SEPARATOR);
        continue;
      }
      EXPECT_EQ(items[i].text, Phrase(want[i].second));
      EXPECT_EQ(items[i].tooltip, tools::Translate(std::string(want[i].second) + "_tooltip"));
      EXPECT_TRUE(items[i].enabled);
    }

    // The shell forgets its icons when it restarts and then says so to every
    // top-level window.
    NOTIFYICONDATAW gone{};
    gone.cbSize = sizeof(gone);
    gone.hWnd = hwnd;
    gone.uID = win::kTrayIconId;
    ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &gone));
    ASSERT_FALSE(IconKnownToShell(hwnd));
    SendMessageW(hwnd, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
    EXPECT_TRUE(IconKnownToShell(hwnd));
  }
  EXPECT_FALSE(IconKnownToShell(hwnd));
}

TEST_F(GuiWinTest, TrayItemsPublishAndWindowItemsWaitForTheirWindowToClose) {
  namespace tray = topics::tray;
  probe_->Watch(tray::kRequest, tray::kRequestPlay, tray::kRequestQuit);
  auto [t, err] = win::Tray::New(bus_->NewClient("tray"), stop_.get_token());
  ASSERT_FALSE(err) << err.Text();

  // A left click on the icon, as the shell reports it.
  PostMessageW(t->hwnd(), win::kTrayCallbackMessage, win::kTrayIconId, WM_LBUTTONUP);
  ASSERT_TRUE(PumpUntil([&] { return !probe_->Quiet(tray::kRequestPlay, 1ms); }));

  t->Choose(win::kSettingsItem);
  t->Choose(win::kSettingsItem);
  EXPECT_EQ(probe_->Next(tray::kRequest), 1);
  EXPECT_TRUE(probe_->Quiet(tray::kRequest));
  EXPECT_FALSE(t->Items()[3].enabled);
  t->Choose(win::kAccountsItem);
  EXPECT_EQ(probe_->Next(tray::kRequest), 2);
  EXPECT_FALSE(t->Items()[2].enabled);

  probe_->Publish(tray::kDone, 1);
  ASSERT_TRUE(PumpUntil([&] { return t->Items()[3].enabled; }));
  EXPECT_FALSE(t->Items()[2].enabled);
  t->Choose(win::kSettingsItem);
  EXPECT_EQ(probe_->Next(tray::kRequest), 1);

  t->Choose(win::kCheckUpdateItem);
  EXPECT_EQ(probe_->Next(tray::kRequest), 3);
  t->Choose(win::kQuitItem);
  EXPECT_TRUE(probe_->Next(tray::kRequestQuit));
}

TEST_F(GuiWinTest, TrayShowsTheConnectionAndNotesAndRelabels) {
  namespace tray = topics::tray;
  auto [t, err] = win::Tray::New(bus_->NewClient("tray"), stop_.get_token());
  ASSERT_FALSE(err) << err.Text();

  probe_->Publish(tray::kConnectionState, false);
  ASSERT_TRUE(PumpUntil([&] { return t->lastBalloon().shown; }));
  EXPECT_TRUE(t->lastBalloon().warning);
  EXPECT_EQ(t->lastBalloon().title, Phrase("state_title"));
  EXPECT_EQ(t->lastBalloon().text, Phrase("state_disconnected"));
  EXPECT_FALSE(t->connected());

  probe_->Publish(tray::kConnectionState, true);
  ASSERT_TRUE(PumpUntil([&] { return t->connected(); }));
  EXPECT_FALSE(t->lastBalloon().warning);
  EXPECT_EQ(t->lastBalloon().text, Phrase("state_connected"));

  // Longer than the balloon's field: cut, and still shown.
  probe_->Publish(tray::kNotify, std::string(300, 'n'));
  ASSERT_TRUE(PumpUntil([&] { return t->lastBalloon().text.size() == 255; }));
  EXPECT_TRUE(t->lastBalloon().shown);

  ASSERT_FALSE(settings::ApplyTranslations("ru_RU"));
  const std::wstring quit_ru = Phrase("tray_menu_quit");
  ASSERT_NE(quit_ru, L"Quit");
  probe_->Publish(topics::gui::kTranslate);
  ASSERT_TRUE(PumpUntil([&] { return t->Items()[6].text == quit_ru; }));
  EXPECT_EQ(t->tooltip(), Phrase("tray_tooltip"));
}

TEST_F(GuiWinTest, ConfirmAnswersWithTheButtonPressed) {
  struct Case {
    const char* name;
    std::function<void(HWND)> act;
    bool want;
  } cases[] = {
      {"yes", [](HWND w) { Click(w, win::kYesButton); }, true},
      {"no", [](HWND w) { Click(w, win::kNoButton); }, false},
      {"close box", [](HWND w) { PostMessageW(w, WM_CLOSE, 0, 0); }, false},
  };
  for (const Case& c : cases) {
    Result<bool> got;
    std::jthread asker([&] { got = Confirm("Link?", "Allow account \"a&b\" <7>?"); });
    HWND w = win::WaitForWindow(win::kConfirmClass, kWait);
    ASSERT_TRUE(w) << c.name;
    const SIZE size = ClientSize(w);
    EXPECT_EQ(size.cx, 600);
    EXPECT_EQ(size.cy, 200);
    EXPECT_EQ(Text(w), L"Link?");
    EXPECT_EQ(Text(GetDlgItem(w, win::kConfirmText)), L"Allow account \"a&b\" <7>?");
    EXPECT_EQ(Text(GetDlgItem(w, win::kYesButton)), Phrase("yes"));
    EXPECT_EQ(Text(GetDlgItem(w, win::kNoButton)), Phrase("no"));
    EXPECT_TRUE(GetWindowLongW(w, GWL_EXSTYLE) & WS_EX_TOPMOST);
    c.act(w);
    asker.join();
    ASSERT_FALSE(got.err) << c.name << ": " << got.err.Text();
    EXPECT_EQ(got.value, c.want) << c.name;
  }
}

RECT ChildRect(HWND window, int id) {
  RECT r{};
  GetWindowRect(GetDlgItem(window, id), &r);
  MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

// Moved to a monitor at 150 %, a window lays out its controls half as large
// again with a font for that DPI, in the frame the system suggests; back at
// 100 % it is as it was.
TEST_F(GuiWinTest, WindowsFollowTheMonitorsDpi) {
  Result<bool> got;
  std::jthread asker([&] { got = Confirm("t", "Allow?"); });
  HWND w = win::WaitForWindow(win::kConfirmClass, kWait);
  ASSERT_TRUE(w);
  const RECT yes = ChildRect(w, win::kYesButton);
  const auto font = SendMessageW(GetDlgItem(w, win::kYesButton), WM_GETFONT, 0, 0);
  RECT frame{};
  GetWindowRect(w, &frame);
  for (int dpi : {144, 96}) {
    auto scale = [dpi](int length) { return MulDiv(length, dpi, 96); };
    RECT suggested{frame.left, frame.top, frame.left + scale(frame.right - frame.left),
                   frame.top + scale(frame.bottom - frame.top)};
    SendMessageW(w, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
    RECT now{};
    GetWindowRect(w, &now);
    EXPECT_EQ(now.right - now.left, suggested.right - suggested.left) << dpi;
    EXPECT_EQ(now.bottom - now.top, suggested.bottom - suggested.top) << dpi;
    const RECT moved = ChildRect(w, win::kYesButton);
    EXPECT_EQ(moved.left, scale(yes.left)) << dpi;
    EXPECT_EQ(moved.top, scale(yes.top)) << dpi;
    EXPECT_EQ(moved.right - moved.left, scale(yes.right - yes.left)) << dpi;
    EXPECT_EQ(moved.bottom - moved.top, scale(yes.bottom - yes.top)) << dpi;
    const auto now_font = SendMessageW(GetDlgItem(w, win::kYesButton), WM_GETFONT, 0, 0);
    EXPECT_EQ(now_font == font, dpi == 96) << dpi;
  }
  PostMessageW(w, WM_CLOSE, 0, 0);
  asker.join();
  EXPECT_FALSE(got.err) << got.err.Text();
}

// A window opens in front of everything and leaves the topmost layer once
// the player turns to another program, staying open.
TEST_F(GuiWinTest, WindowsStayOnTopOnlyUntilThePlayerTurnsAway) {
  Result<bool> got;
  std::jthread asker([&] { got = Confirm("t", "Allow?"); });
  HWND w = win::WaitForWindow(win::kConfirmClass, kWait);
  ASSERT_TRUE(w);
  EXPECT_TRUE(GetWindowLongW(w, GWL_EXSTYLE) & WS_EX_TOPMOST);
  SendMessageW(w, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, 0), 0);
  EXPECT_FALSE(GetWindowLongW(w, GWL_EXSTYLE) & WS_EX_TOPMOST);
  EXPECT_TRUE(IsWindow(w));
  PostMessageW(w, WM_CLOSE, 0, 0);
  asker.join();
  EXPECT_FALSE(got.err) << got.err.Text();
}

TEST_F(GuiWinTest, WindowsCloseWhenTheirTaskStopsAndRefuseAfterTheInterfaceEnds) {
  std::stop_source task;
  Result<bool> got;
  std::jthread asker([&] { got = Confirm("t", "x", task.get_token()); });
  ASSERT_TRUE(win::WaitForWindow(win::kConfirmClass, kWait));
  task.request_stop();
  asker.join();
  EXPECT_FALSE(got.err);
  EXPECT_FALSE(got.value);

  win::SetWindowsOpen(false);
  auto [answer, err] = Confirm("t", "x");
  EXPECT_EQ(err.Text(), "no user interface");
}

class SettingsWinTest : public GuiWinTest {
 protected:
  void SetUp() override {
    GuiWinTest::SetUp();
    dir_ = fs::temp_directory_path() / ("nubrix-gui-win-" + std::to_string(GetCurrentProcessId()));
    fs::create_directories(dir_);
    data_.Version = "5.2.3";
    data_.Branch = "live";
    data_.Os = "windows";
    data_.Arch = "386";
    data_.Locales = settings::GetLocaleItems();
    // The agent speaks German when the window opens.
    ASSERT_FALSE(settings::ApplyTranslations("de_DE"));
    german_cancel_ = tools::Translate("cancel");
    data_.Locale = "de_DE";
    data_.GamesDir = (dir_ / "games").string();
    data_.AutoStart = true;
    probe_->Watch(topics::gui_settings::kRequestKorvexSettings, topics::gui::kTranslate);
  }
  void TearDown() override {
    GuiWinTest::TearDown();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Opens the window on a task and waits until it asked for the filters.
  HWND Open() {
    opener_ = std::jthread([this] { result_ = OpenSettings(data_, bus_->NewClient("gui-settings")); });
    HWND w = win::WaitForWindow(win::kSettingsClass, kWait);
    EXPECT_TRUE(probe_->Next(topics::gui_settings::kRequestKorvexSettings));
    return w;
  }

  // Picks a language in the drop-down as the user does.
  static void Choose(HWND w, const char* code) {
    const auto items = settings::GetLocaleItems();
    int row = -1;
    for (size_t i = 0; i < items.size(); ++i) {
      if (items[i].value == code) row = static_cast<int>(i);
    }
    ASSERT_GE(row, 0);
    HWND combo = GetDlgItem(w, win::kLanguageCombo);
    SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(row), 0);
    PostMessageW(w, WM_COMMAND, MAKEWPARAM(win::kLanguageCombo, CBN_SELCHANGE), reinterpret_cast<LPARAM>(combo));
  }

  fs::path dir_;
  std::string german_cancel_;
  SettingsData data_;
  Error result_;
  std::jthread opener_;
};

TEST_F(SettingsWinTest, ConfirmWritesTheChosenValues) {
  HWND w = Open();
  ASSERT_TRUE(w);
  const SIZE size = ClientSize(w);
  EXPECT_EQ(size.cx, 600);
  EXPECT_EQ(size.cy, 400);
  const auto items = settings::GetLocaleItems();
  const int de = static_cast<int>(SendMessageW(GetDlgItem(w, win::kLanguageCombo), CB_GETCURSEL, 0, 0));
  ASSERT_GE(de, 0);
  EXPECT_EQ(items[static_cast<size_t>(de)].value, "de_DE");
  EXPECT_EQ(Text(GetDlgItem(w, win::kVersionLabel)),
            platform::Wide(tools::TranslateF("settings_version", "5.2.3", "live", "windows", "386")));
  EXPECT_EQ(SendMessageW(GetDlgItem(w, win::kAutoStartCheck), BM_GETCHECK, 0, 0), BST_CHECKED);
  // The filters group waits for the advertising service.
  HWND ads = GetDlgItem(w, win::kAdvertisementCheck);
  EXPECT_FALSE(IsWindowEnabled(ads));
  korvex::FilterParams before;
  before.DisableNotifications = true;
  probe_->Publish(topics::gui_settings::kKorvexSettings, before);
  ASSERT_TRUE(WaitFor([&] { return IsWindowEnabled(ads); }));
  EXPECT_EQ(SendMessageW(GetDlgItem(w, win::kNotificationsCheck), BM_GETCHECK, 0, 0), BST_CHECKED);

  // Choosing French previews it across the interface.
  EXPECT_EQ(Text(GetDlgItem(w, win::kSettingsCancelButton)), platform::Wide(german_cancel_));
  Choose(w, "fr_FR");
  EXPECT_TRUE(probe_->Next(topics::gui::kTranslate));
  ASSERT_NE(Phrase("cancel"), platform::Wide(german_cancel_));
  ASSERT_TRUE(WaitFor([&] { return Text(GetDlgItem(w, win::kSettingsCancelButton)) == Phrase("cancel"); }));

  const fs::path chosen = dir_ / "new games";
  SetWindowTextW(GetDlgItem(w, win::kGamesDirEdit), chosen.wstring().c_str());
  Click(w, win::kAdvertisementCheck);
  Click(w, win::kAutoStartCheck);
  Click(w, win::kSettingsConfirmButton);
  opener_.join();
  ASSERT_FALSE(result_) << result_.Text();
  EXPECT_EQ(data_.Locale, "fr_FR");
  EXPECT_EQ(platform::Wide(data_.GamesDir), chosen.wstring());
  EXPECT_TRUE(fs::is_directory(chosen));
  EXPECT_FALSE(data_.AutoStart);
  ASSERT_TRUE(data_.KorvexSettings);
  EXPECT_TRUE(data_.KorvexSettings->DisableNotifications);
  EXPECT_TRUE(data_.KorvexSettings->DisableAdvertisement);
  EXPECT_FALSE(data_.KorvexSettings->DisableSpecialOffers);
}

TEST_F(SettingsWinTest, AFolderThatCannotBeMadeKeepsTheWindowAndCancelChangesNothing) {
  HWND w = Open();
  ASSERT_TRUE(w);
  {
    std::ofstream(dir_ / "plain-file") << "x";
  }
  const fs::path impossible = dir_ / "plain-file" / "games";
  SetWindowTextW(GetDlgItem(w, win::kGamesDirEdit), impossible.wstring().c_str());
  Click(w, win::kSettingsConfirmButton);
  // The click has been handled once a later message comes back.
  SendMessageW(w, WM_NULL, 0, 0);
  EXPECT_TRUE(IsWindow(w));
  EXPECT_TRUE(Shown(w));

  Click(w, win::kAutoStartCheck);
  Choose(w, "fr_FR");
  EXPECT_TRUE(probe_->Next(topics::gui::kTranslate));
  Click(w, win::kSettingsCancelButton);
  opener_.join();
  ASSERT_FALSE(result_) << result_.Text();
  EXPECT_EQ(data_.Locale, "de_DE");
  EXPECT_EQ(data_.GamesDir, (dir_ / "games").string());
  EXPECT_TRUE(data_.AutoStart);
  EXPECT_FALSE(data_.KorvexSettings);
  // Cancel undoes the preview.
  EXPECT_TRUE(probe_->Next(topics::gui::kTranslate));
  EXPECT_EQ(tools::Translate("cancel"), german_cancel_);
}

// The system's folder dialog (a "#32770" window) that `owner` opened, once
// it shows; null when none came up.
HWND WaitForFolderDialog(HWND owner) {
  struct Search {
    HWND owner;
    HWND found;
  } search{owner, nullptr};
  WaitFor([&] {
    EnumThreadWindows(
        GetWindowThreadProcessId(owner, nullptr),
        [](HWND hwnd, LPARAM data) -> BOOL {
          auto* s = reinterpret_cast<Search*>(data);
          wchar_t cls[16] = {};
          GetClassNameW(hwnd, cls, 16);
          if (std::wstring(cls) != L"#32770" || GetWindow(hwnd, GW_OWNER) != s->owner || !IsWindowVisible(hwnd)) {
            return TRUE;
          }
          s->found = hwnd;
          return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found != nullptr;
  });
  return search.found;
}

// The folder dialog's tree.
HWND FolderTree(HWND dialog) { return FindWindowExW(dialog, nullptr, WC_TREEVIEWW, nullptr); }

// The text of a tree item; empty for none.
std::wstring ItemText(HWND tree, HTREEITEM item) {
  if (!item) return {};
  wchar_t text[MAX_PATH] = {};
  TVITEMW tv{};
  tv.mask = TVIF_TEXT;
  tv.hItem = item;
  tv.pszText = text;
  tv.cchTextMax = MAX_PATH;
  if (!SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&tv))) return {};
  return text;
}

HTREEITEM NextItem(HWND tree, HTREEITEM from, WPARAM how) {
  return reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, how, reinterpret_cast<LPARAM>(from)));
}

// Clicks the change button and returns the folder dialog once it shows its
// start, the field's folder `initial`. Wine's dialog, on a busy machine, at
// times gives up its walk to the start folder part way (the selection stays
// on the desktop or a parent) and takes no selection after that; such a
// dialog is cancelled and the button clicked again.
HWND OpenFolderDialog(HWND owner, const fs::path& initial) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    Click(owner, win::kChangeDirButton);
    HWND dialog = WaitForFolderDialog(owner);
    if (!dialog) return nullptr;
    HWND tree = FolderTree(dialog);
    if (tree && WaitFor([&] { return ItemText(tree, NextItem(tree, nullptr, TVGN_CARET)) == initial.filename().wstring(); },
                        kWait / 2)) {
      return dialog;
    }
    PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
    if (!WaitFor([&] { return !IsWindow(dialog); })) return nullptr;
  }
  return nullptr;
}

// Picks `folder`, a sibling of the dialog's start, the way a player does:
// a click on it in the tree.
void PickFolder(HWND dialog, const fs::path& folder) {
  HWND tree = FolderTree(dialog);
  HTREEITEM parent = NextItem(tree, NextItem(tree, nullptr, TVGN_CARET), TVGN_PARENT);
  HTREEITEM item = NextItem(tree, parent, TVGN_CHILD);
  while (item && ItemText(tree, item) != folder.filename().wstring()) item = NextItem(tree, item, TVGN_NEXT);
  ASSERT_TRUE(item) << "no " << folder << " in the dialog";
  ASSERT_TRUE(SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(item)));
  ASSERT_EQ(ItemText(tree, NextItem(tree, nullptr, TVGN_CARET)), folder.filename().wstring());
}

// The change button opens the system's folder dialog on the folder in the
// field; the folder picked there (a name outside the ANSI code page) lands in
// the field, and cancelling the dialog leaves the field alone.
TEST_F(SettingsWinTest, ChangeButtonTakesTheFolderPickedInTheSystemDialog) {
  const fs::path start = dir_ / "start", picked = dir_ / L"jeux \u00e9t\u00e9 \u5317";
  fs::create_directories(start);
  fs::create_directories(picked);
  data_.GamesDir = platform::Narrow(start.wstring());
  HWND w = Open();
  ASSERT_TRUE(w);
  HWND field = GetDlgItem(w, win::kGamesDirEdit);

  HWND dialog = OpenFolderDialog(w, start);
  ASSERT_TRUE(dialog) << "no folder dialog on the field's folder";
  const std::wstring target = picked.wstring();
  ASSERT_NO_FATAL_FAILURE(PickFolder(dialog, picked));
  PostMessageW(dialog, WM_COMMAND, IDOK, 0);
  EXPECT_TRUE(WaitFor([&] { return Text(field) == target; })) << platform::Narrow(Text(field));
  EXPECT_TRUE(WaitFor([&] { return !IsWindow(dialog); }));

  dialog = OpenFolderDialog(w, picked);
  ASSERT_TRUE(dialog) << "no folder dialog on the field's folder";
  ASSERT_NO_FATAL_FAILURE(PickFolder(dialog, start));
  PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
  EXPECT_TRUE(WaitFor([&] { return !IsWindow(dialog); }));
  SendMessageW(w, WM_NULL, 0, 0);
  EXPECT_EQ(Text(field), target);

  Click(w, win::kSettingsConfirmButton);
  opener_.join();
  ASSERT_FALSE(result_) << result_.Text();
  EXPECT_EQ(platform::Wide(data_.GamesDir), target);
}

TEST_F(GuiWinTest, AccountsListRevokesAndShowsFailures) {
  namespace accounts = topics::gui_accounts;
  probe_->Watch(accounts::kRequestLinkedAccounts, accounts::kRequestUnlinkAccount);
  Error result;
  std::jthread opener([&] { result = OpenAccounts(bus_->NewClient("gui-accounts")); });
  HWND w = win::WaitForWindow(win::kAccountsClass, kWait);
  ASSERT_TRUE(w);
  ASSERT_TRUE(probe_->Next(accounts::kRequestLinkedAccounts));
  HWND list = GetDlgItem(w, win::kAccountsList);
  HWND error = GetDlgItem(w, win::kAccountsError);
  EXPECT_FALSE(IsWindowEnabled(list));
  EXPECT_FALSE(Shown(error));

  probe_->Publish(accounts::kLinkedAccountsFail);
  ASSERT_TRUE(WaitFor([&] { return Shown(error); }));
  EXPECT_EQ(Text(error), Phrase("accounts_load_failed"));
  EXPECT_TRUE(IsWindowEnabled(GetDlgItem(w, win::kRefreshButton)));
  Click(w, win::kRefreshButton);
  ASSERT_TRUE(probe_->Next(accounts::kRequestLinkedAccounts));

  std::vector<auth::LinkedAccount> linked(3);
  const char* logins[] = {"ann", "bob", "cid"};
  for (size_t i = 0; i < 3; ++i) {
    linked[i].Uid = static_cast<uint32_t>(10 + i);
    linked[i].Login = logins[i];
    linked[i].LinkTs = 1700000000 + i;
  }
  probe_->Publish(accounts::kLinkedAccounts, linked);
  ASSERT_TRUE(WaitFor([&] { return SendMessageW(list, LB_GETCOUNT, 0, 0) == 3; }));
  EXPECT_FALSE(Shown(error));

  // Nothing selected: nothing asked.
  Click(w, win::kUnlinkButton);
  EXPECT_TRUE(probe_->Quiet(accounts::kRequestUnlinkAccount));
  SendMessageW(list, LB_SETCURSEL, 1, 0);
  Click(w, win::kUnlinkButton);
  EXPECT_EQ(probe_->Next(accounts::kRequestUnlinkAccount), 11u);
  probe_->Publish(accounts::kUnlinkedAccount, 11u);
  ASSERT_TRUE(WaitFor([&] { return SendMessageW(list, LB_GETCOUNT, 0, 0) == 2; }));
  wchar_t row[128] = {};
  SendMessageW(list, LB_GETTEXT, 1, reinterpret_cast<LPARAM>(row));
  // The link date as a local date.
  const std::string date = gui::LocalDateText(1700000002);
  EXPECT_EQ(std::wstring(row), L"cid (12) " + std::wstring(date.begin(), date.end()));
  // An empty list says so.
  HWND empty = GetDlgItem(w, win::kAccountsEmpty);
  EXPECT_FALSE(Shown(empty));
  probe_->Publish(accounts::kLinkedAccounts, std::vector<auth::LinkedAccount>{});
  ASSERT_TRUE(WaitFor([&] { return Shown(empty); }));
  EXPECT_EQ(Text(empty), Phrase("accounts_empty"));

  Click(w, win::kAccountsCloseButton);
  opener.join();
  EXPECT_FALSE(result);
}

class BannersWinTest : public GuiWinTest {
 protected:
  void SetUp() override {
    GuiWinTest::SetUp();
    const auto png = BannerPlaceholderPng();
    g_pictures = {{"https://pictures.test/a.png", std::string(png.begin(), png.end())},
                  {"https://pictures.test/text.png", "<html>not a picture</html>"}};
    g_picture_requests = 0;
    probe_->Watch(topics::korvex::kView);
  }
};

TEST_F(BannersWinTest, PagesThroughBannersAndReportsViewsOfLoadedPictures) {
  std::vector<korvex::WindowBanner> banners = {
      {"v0", "https://pictures.test/a.png", ""},
      {"v1", "https://pictures.test/text.png", ""},
      {"v2", "https://pictures.test/a.png", ""},
  };
  Error result;
  std::jthread opener([&] { result = OpenWindowBanners(banners, bus_->NewClient("gui-banners")); });
  HWND w = win::WaitForWindow(win::kBannersClass, kWait);
  ASSERT_TRUE(w);
  const SIZE size = ClientSize(w);
  EXPECT_EQ(size.cx, 712);
  EXPECT_EQ(size.cy, 400);
  EXPECT_EQ(GetWindowLongW(w, GWL_STYLE) & 0x70000, 0);
  HWND back = GetDlgItem(w, win::kBackButton);
  HWND next = GetDlgItem(w, win::kNextButton);
  EXPECT_TRUE(Shown(back));
  EXPECT_FALSE(IsWindowEnabled(back));
  EXPECT_TRUE(IsWindowEnabled(next));
  EXPECT_EQ(probe_->Next(topics::korvex::kView), "v0");

  Click(w, win::kNextButton);
  Click(w, win::kNextButton);
  EXPECT_EQ(probe_->Next(topics::korvex::kView), "v2");
  ASSERT_TRUE(WaitFor([&] { return !IsWindowEnabled(next); }));
  EXPECT_TRUE(IsWindowEnabled(back));
  // The page that is not a picture was never reported; going back asks again.
  const int asked = g_picture_requests;
  Click(w, win::kBackButton);
  ASSERT_TRUE(WaitFor([&] { return g_picture_requests > asked; }));
  EXPECT_TRUE(probe_->Quiet(topics::korvex::kView));

  // A newer banners window closes this one.
  probe_->Publish(topics::gui_banners::kClose, event::NewClientId());
  opener.join();
  EXPECT_FALSE(result);
}

TEST_F(BannersWinTest, OneBannerHasNoPagingAndOpenCloses) {
  Error result;
  std::jthread opener([&] {
    result = OpenWindowBanners({{"v0", "https://pictures.test/a.png", ""}}, bus_->NewClient("gui-banners"));
  });
  HWND w = win::WaitForWindow(win::kBannersClass, kWait);
  ASSERT_TRUE(w);
  EXPECT_FALSE(Shown(GetDlgItem(w, win::kBackButton)));
  EXPECT_FALSE(Shown(GetDlgItem(w, win::kNextButton)));
  EXPECT_EQ(Text(GetDlgItem(w, win::kOpenButton)), Phrase("open_button"));
  Click(w, win::kOpenButton);
  opener.join();
  EXPECT_FALSE(result);
}

TEST_F(GuiWinTest, QuitFromAnotherThreadClosesTheWindowsAndEndsRun) {
  auto ui = NewUserInterface();
  ASSERT_FALSE(ui->headless());
  Result<bool> answer;
  std::jthread asker([&] { answer = Confirm("t", "x"); });
  ASSERT_TRUE(win::WaitForWindow(win::kConfirmClass, kWait));
  std::jthread quitter([&] {
    // Once the tray is up: the interface is running.
    WaitFor([] { return FindWindowW(L"NubrixTray", nullptr) != nullptr; });
    ui->Quit();
  });
  ui->Run(stop_.get_token(), bus_->NewClient("tray"));
  quitter.join();
  asker.join();
  EXPECT_FALSE(answer.err);
  EXPECT_FALSE(answer.value);
  EXPECT_EQ(FindWindowW(L"NubrixTray", nullptr), nullptr);
  EXPECT_EQ(Confirm("t", "x").err.Text(), "no user interface");
}

}  // namespace
}  // namespace nubrix::gui
