// The Windows platform layer on a real Win32 implementation (wine in CI).
// The test program doubles as the game program of the shell tests:
//   platform_win_test --echo-args <file> args...   writes its arguments
//   platform_win_test --exit <code>                ends with that code
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <stop_token>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <objidl.h>
#include <shlobj.h>
#include <shobjidl.h>

#include "base/u8path.h"

#include "platform/ap_window.h"
#include "platform/autorun.h"
#include "platform/device.h"
#include "platform/environment_info.h"
#include "platform/executable.h"
#include "platform/foreground.h"
#include "platform/mutex.h"
#include "platform/process_control.h"
#include "platform/registry/registry.h"
#include "platform/relaunch.h"
#include "platform/shared_token.h"
#include "platform/shell.h"
#include "platform/shortcut.h"
#include "platform/registry/wide_win.h"
#include "platform/wmi_rows_win.h"

namespace nubrix::platform {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr char kMutexName[] = "6F9619FF-8B86-D011-B42D-00CF4FC964FF-test";

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

fs::path TempDir(const std::string& name) {
  fs::path dir = fs::temp_directory_path() / ("nubrix-win-" + name + "-" + std::to_string(GetCurrentProcessId()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

std::string SelfPath() { return ExecutablePath().value; }

TEST(WinMutex, OtherThreadTimesOutUntilReleasedOrAbandoned) {
  auto [first, err] = NewMutex(kMutexName);
  ASSERT_FALSE(err) << err.Text();
  ASSERT_FALSE(first->Acquire(1s));

  // Win32 mutexes belong to threads: a second holder is another thread.
  std::string waited;
  std::thread([&] {
    auto [second, err2] = NewMutex(kMutexName);
    waited = err2 ? err2.Text() : second->Acquire(50ms).Text();
  }).join();
  EXPECT_EQ(waited, "timeout");

  first->Close();
  std::thread([&] {
    auto [second, err2] = NewMutex(kMutexName);
    waited = err2 ? err2.Text() : (second->Acquire(0ms) ? "failed" : "ok");
    // This thread ends while holding it: the mutex is abandoned.
    if (second) second.release();
  }).join();
  EXPECT_EQ(waited, "ok");

  auto [third, err3] = NewMutex(kMutexName);
  ASSERT_FALSE(err3);
  EXPECT_FALSE(third->Acquire(1s)) << "an abandoned mutex counts as acquired";
}

TEST(WinMutex, KilledHolderProcessLetsTheNextOneIn) {
  const std::string name = std::string(kMutexName) + "-process";
  const std::string self = SelfPath();
  std::wstring cmd = L"\"" + std::wstring(self.begin(), self.end()) + L"\" --hold-mutex " +
                     std::wstring(name.begin(), name.end());
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  auto [m, err] = NewMutex(name);
  ASSERT_FALSE(err);
  // Wait (generously) until the child holds it.
  Error held;
  for (int i = 0; i < 600; ++i) {
    held = m->Acquire(0ms);
    if (held) break;
    m->Close();
    m = NewMutex(name).value;
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(held.Text(), "timeout");
  TerminateProcess(pi.hProcess, 9);
  WaitForSingleObject(pi.hProcess, INFINITE);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  EXPECT_FALSE(m->Acquire(1s)) << "the holder's end abandons the mutex";
}

TEST(WinSharedToken, OneBlockForEveryView) {
  auto [a, erra] = NewSharedToken();
  ASSERT_FALSE(erra) << erra.Text();
  auto [b, errb] = NewSharedToken();
  ASSERT_FALSE(errb) << errb.Text();
  LinkToken token;
  for (size_t i = 0; i < token.size(); ++i) token[i] = static_cast<uint8_t>(0x55 ^ i);
  ASSERT_FALSE(a.Set(token));
  EXPECT_EQ(b.Get().value, token);
  EXPECT_EQ(a.Get().err.Text(), "no link token") << "read once, then wiped";
  a.Close();
  b.Close();

  EXPECT_EQ(MapRegion(kNoFile, 32, kMapReadWrite, kMapAnon, 1, "x").err.Text(),
            "offset parameter must be a multiple of the system's page size");
  EXPECT_EQ(MapRegion(kNoFile, 0, kMapReadWrite, kMapAnon, 0, "x").err.Text(),
            "anonymous mapping requires non-zero length");
}

TEST(WinApWindow, BroadcastReachesTheInstanceWithAHandler) {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<ApRequest> got;
  auto next = [&]() -> std::optional<ApRequest> {
    std::unique_lock lk(mu);
    if (!cv.wait_for(lk, 20s, [&] { return !got.empty(); })) return std::nullopt;
    ApRequest r = got.front();
    got.erase(got.begin());
    return r;
  };

  ApWindow running;
  ASSERT_FALSE(running.Init());
  ApWindow second;
  ASSERT_FALSE(second.Init());

  // Before the handler is set, requests are dropped.
  second.RequestLaunchGame(99);
  std::this_thread::sleep_for(300ms);
  running.SetHandler([&](const ApRequest& r) {
    std::lock_guard lk(mu);
    got.push_back(r);
    cv.notify_all();
  });

  using Kind = ApRequest::Kind;
  struct Case {
    uint32_t code;
    int64_t value;
    Kind kind;
    uint16_t pid;
  };
  const Case cases[] = {{1000, 0, Kind::kActivateUi, 0}, {1020, 0, Kind::kActivateUi, 0},
                        {1002, 0, Kind::kQuit, 0},       {1026, 7, Kind::kLaunchGame, 7},
                        {1026, 70000, Kind::kLaunchGame, 4464}, {1027, 9, Kind::kDownloadGame, 9}};
  for (const Case& c : cases) {
    second.Post(c.code, c.value);
    auto r = next();
    ASSERT_TRUE(r) << c.code;
    EXPECT_EQ(r->kind, c.kind) << c.code;
    EXPECT_EQ(r->pid, c.pid) << c.code;
  }
  LinkToken token;
  for (size_t i = 0; i < token.size(); ++i) token[i] = static_cast<uint8_t>(i * 3);
  ASSERT_FALSE(second.RequestLinkAccount(42, token));
  auto r = next();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->kind, Kind::kLinkAccount);
  EXPECT_EQ(r->link.Uid, 42u);
  EXPECT_EQ(r->link.Token, token);
  // The block is wiped once read.
  auto [block, berr] = NewSharedToken();
  ASSERT_FALSE(berr);
  EXPECT_EQ(block.Get().err.Text(), "no link token");
  block.Close();
  {
    std::lock_guard lk(mu);
    EXPECT_TRUE(got.empty()) << "the early request stays dropped";
  }
  second.Close();
  running.Close();
}

// The message window of this process (the test's only one).
HWND OwnApWindow() {
  HWND found = nullptr;
  const std::wstring cls(kApWindowClassName, kApWindowClassName + strlen(kApWindowClassName));
  for (HWND w = FindWindowExW(nullptr, nullptr, cls.c_str(), nullptr); w;
       w = FindWindowExW(nullptr, w, cls.c_str(), nullptr)) {
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    if (pid == GetCurrentProcessId()) found = w;
  }
  return found;
}

// The session's end as the system announces it: the window agrees to the
// query without quitting, then on the end itself starts the quit and holds
// the system's call until the program has closed the window, or at most
// the wait it was given. An end that was called off quits nothing.
TEST(WinApWindow, SessionEndQuitsAndHoldsTheSystemUntilClosed) {
  struct Case {
    const char* name;
    WPARAM ending;
    bool close;  // the program closes the window after the quit started
    bool want_quit;
  } cases[] = {
      {"logoff, closed in time", TRUE, true, true},
      {"logoff, shutdown too slow", TRUE, false, true},
      {"called off", FALSE, false, false},
  };
  for (const Case& c : cases) {
    ApWindow window;
    ASSERT_FALSE(window.Init()) << c.name;
    std::mutex mu;
    std::condition_variable cv;
    int quits = 0;
    window.SetSessionEndHandler(
        [&] {
          std::lock_guard lk(mu);
          ++quits;
          cv.notify_all();
        },
        2s);
    HWND hwnd = OwnApWindow();
    ASSERT_TRUE(hwnd) << c.name;
    DWORD_PTR answer = 0;
    ASSERT_TRUE(SendMessageTimeoutW(hwnd, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_BLOCK, 5000, &answer))
        << c.name;
    EXPECT_EQ(answer, TRUE) << c.name;
    {
      std::lock_guard lk(mu);
      EXPECT_EQ(quits, 0) << c.name << ": the query alone does not quit";
    }
    std::atomic<bool> answered = false;
    std::jthread system([&] {
      SendMessageTimeoutW(hwnd, WM_ENDSESSION, c.ending, ENDSESSION_LOGOFF, SMTO_BLOCK, 20000, &answer);
      answered = true;
    });
    if (c.want_quit) {
      std::unique_lock lk(mu);
      ASSERT_TRUE(cv.wait_for(lk, 10s, [&] { return quits == 1; })) << c.name;
    }
    if (c.close) {
      std::this_thread::sleep_for(300ms);
      EXPECT_FALSE(answered) << c.name << ": answered before the program closed";
      window.Close();
    }
    system.join();  // the slow case: answered after the wait of 2 s
    EXPECT_TRUE(answered) << c.name;
    window.Close();
    std::lock_guard lk(mu);
    EXPECT_EQ(quits, c.want_quit ? 1 : 0) << c.name;
  }
}

// The successor alone learns its predecessor's process id: it travels in
// the child's own environment block (replacing one this process inherited),
// never in this process's environment, which every other child would copy.
TEST(WinRelaunch, PredecessorIdReachesTheSuccessorAlone) {
  const fs::path dir = TempDir("relaunch");
  const std::string out = (dir / "env.txt").string();
  ASSERT_TRUE(SetEnvironmentVariableW(L"NUBRIX_UPDATE_PREDECESSOR", L"12345"));  // as our predecessor left it
  ASSERT_TRUE(SetEnvironmentVariableW(L"NUBRIX_TEST_KEPT", L"k\u00e9pt"));
  ASSERT_FALSE(StartSuccessor(SelfPath(), dir.string(),
                              {"--echo-env", out, "NUBRIX_UPDATE_PREDECESSOR", "NUBRIX_TEST_KEPT", "SystemRoot"}));
  const std::string want_pid = "NUBRIX_UPDATE_PREDECESSOR=" + std::to_string(GetCurrentProcessId()) + "\n";
  std::string got;
  for (int i = 0; i < 200 && got.find("SystemRoot") == std::string::npos; ++i) {
    std::this_thread::sleep_for(50ms);
    got = ReadAll(out);
  }
  EXPECT_NE(got.find(want_pid), std::string::npos) << got;
  EXPECT_NE(got.find("NUBRIX_TEST_KEPT=k"), std::string::npos) << got;
  EXPECT_NE(got.find("SystemRoot="), std::string::npos) << got;
  wchar_t own[32] = {};
  EXPECT_EQ(GetEnvironmentVariableW(L"NUBRIX_UPDATE_PREDECESSOR", own, 32), 5u) << "this process's value untouched";
  SetEnvironmentVariableW(L"NUBRIX_UPDATE_PREDECESSOR", nullptr);
  SetEnvironmentVariableW(L"NUBRIX_TEST_KEPT", nullptr);
}

// The system's texts come whole, without their line break, in UTF-8; a code
// the system has no text for in any language is named by its number.
TEST(WinSysError, SystemTextsAndTheirFallBack) {
  const std::string denied = SysError{ERROR_ACCESS_DENIED}.Text();
  EXPECT_FALSE(denied.empty());
  EXPECT_NE(denied, "error 5");
  EXPECT_EQ(denied.find_first_of("\r\n"), std::string::npos) << denied;
  EXPECT_EQ(SysError{0x2FFFFFF0}.Text(), "error 805306352");
  EXPECT_EQ(SysCallError("CreateFile x", ERROR_ACCESS_DENIED).Text(), "CreateFile x: " + denied);
}

// A WMI enumeration that stands in for the service: ends at once, or hangs
// (answers every Next with a time-out), or fails.
class FakeRows : public IEnumWbemClassObject {
 public:
  explicit FakeRows(HRESULT answer) : answer_(answer) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE Reset() override { return WBEM_E_NOT_SUPPORTED; }
  HRESULT STDMETHODCALLTYPE Next(LONG timeout, ULONG, IWbemClassObject** objects, ULONG* returned) override {
    ++calls;
    *objects = nullptr;
    *returned = 0;
    if (answer_ == WBEM_S_TIMEDOUT) Sleep(static_cast<DWORD>(std::min<LONG>(timeout, 50)));
    return answer_;
  }
  HRESULT STDMETHODCALLTYPE NextAsync(ULONG, IWbemObjectSink*) override { return WBEM_E_NOT_SUPPORTED; }
  HRESULT STDMETHODCALLTYPE Clone(IEnumWbemClassObject**) override { return WBEM_E_NOT_SUPPORTED; }
  HRESULT STDMETHODCALLTYPE Skip(LONG, ULONG) override { return WBEM_E_NOT_SUPPORTED; }
  int calls = 0;

 private:
  HRESULT answer_;
};

// A query's rows are read within its limit: a service that keeps answering
// "not yet" fails the query with the limit named, one that fails is an
// error, one that is done is no rows. And a real query still answers.
TEST(WinWmi, RowsAreReadWithinTheLimit) {
  struct Case {
    const char* name;
    HRESULT answer;
    std::string want_error;  // empty: success
  } cases[] = {
      {"done", WBEM_S_FALSE, ""},
      {"hung", WBEM_S_TIMEDOUT, "WMI query: no answer within 300 ms"},
      {"failed", static_cast<HRESULT>(WBEM_E_FAILED), "IEnumWbemClassObject::Next"},
  };
  for (const Case& c : cases) {
    FakeRows rows(c.answer);
    const auto started = std::chrono::steady_clock::now();
    auto [got, err] = ReadWmiRows(&rows, {"Caption"}, 300ms);
    if (c.want_error.empty()) {
      EXPECT_FALSE(err) << c.name << ": " << err.Text();
      EXPECT_TRUE(got.empty()) << c.name;
    } else {
      EXPECT_NE(err.Text().find(c.want_error), std::string::npos) << c.name << ": " << err.Text();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s) << c.name;
  }
  auto [os, err] = WmiQuery("SELECT Caption FROM Win32_OperatingSystem", {"Caption"});
  ASSERT_FALSE(err) << err.Text();
  ASSERT_EQ(os.size(), 1u);
  EXPECT_FALSE(os[0]["Caption"].text.empty());
}

TEST(WinRegistry, ValuesRoundTripAndMissingIsNotFound) {
  const char* path = "Software\\Nubrix\\PlatformTest";
  IgnoreError(DeleteRegistryKey(RegistryRoot::kCurrentUser, path), "a key left by an earlier run, if any");
  EXPECT_TRUE(OpenRegistryKey(RegistryRoot::kCurrentUser, path).err.Is<RegistryNotFound>());
  auto [key, err] = CreateRegistryKey(RegistryRoot::kCurrentUser, path);
  ASSERT_FALSE(err) << err.Text();
  ASSERT_FALSE(key.SetString("text", "héllo wörld"));
  ASSERT_FALSE(key.SetDword("dword", 0xFFFFFFFEu));
  ASSERT_FALSE(key.SetQword("qword", 1ull << 40));
  const uint8_t bin[] = {0, 1, 2, 255};
  ASSERT_FALSE(key.SetBinary("bin", bin));
  EXPECT_EQ(key.GetString("text").value, "héllo wörld");
  EXPECT_EQ(key.GetInteger("dword").value, 0xFFFFFFFEu);
  EXPECT_EQ(key.GetInteger("qword").value, 1ull << 40);
  EXPECT_EQ(key.GetBinary("bin").value, std::vector<uint8_t>(bin, bin + 4));
  EXPECT_TRUE(key.GetString("dword").err.Is<RegistryUnexpectedType>());
  EXPECT_TRUE(key.GetString("missing").err.Is<RegistryNotFound>());
  EXPECT_EQ(key.GetString("missing").err.Text(), "not found");
  EXPECT_EQ(key.GetValueType("qword").value, RegistryType::kQword);
  EXPECT_TRUE(key.DeleteValue("missing").Is<RegistryNotFound>());
  key.Close();
  EXPECT_FALSE(DeleteRegistryKey(RegistryRoot::kCurrentUser, path));
}

TEST(WinEntries, AutorunAndUriProtocolInTheRegistry) {
  std::string exe = SelfPath();
  ASSERT_FALSE(EnableAutoRun("Nubrix AccessPoint Test", "-silent"));
  auto [run, err] = OpenRegistryKey(RegistryRoot::kCurrentUser, "Software\\Microsoft\\Windows\\CurrentVersion\\Run");
  ASSERT_FALSE(err);
  EXPECT_EQ(run.GetString("Nubrix AccessPoint Test").value, "\"" + exe + "\" -silent");
  EXPECT_FALSE(DisableAutoRun("Nubrix AccessPoint Test"));
  EXPECT_EQ(DisableAutoRun("Nubrix AccessPoint Test").Text(), "not found");

  ASSERT_FALSE(UriSchemeInstall());
  auto [cls, cerr] = OpenRegistryKey(RegistryRoot::kCurrentUser, "Software\\Classes\\nubrix");
  ASSERT_FALSE(cerr);
  EXPECT_EQ(cls.GetString("").value, "URL:nubrixlink Protocol");
  EXPECT_EQ(cls.GetString("URL Protocol").value, "");
  auto [cmd, merr] = OpenRegistryKey(RegistryRoot::kCurrentUser, "Software\\Classes\\nubrix\\shell\\open\\command");
  ASSERT_FALSE(merr);
  EXPECT_EQ(cmd.GetString("").value, "\"" + exe + "\" -uri \"%1\"");
  auto [icon, ierr] = OpenRegistryKey(RegistryRoot::kCurrentUser, "Software\\Classes\\nubrix\\DefaultIcon");
  ASSERT_FALSE(ierr);
  EXPECT_EQ(icon.GetString("").value, exe + ",0");
  cls.Close();
  cmd.Close();
  icon.Close();
  EXPECT_FALSE(UriSchemeUninstall());
}

TEST(WinShell, ArgumentsExitCodesAndFailures) {
  fs::path dir = TempDir("shell");
  std::string out = (dir / "args.txt").string();
  uint32_t code = 999;
  bool started = false;
  Error err = ShellExecuteAndWait(0, "open", SelfPath(),
                                  "--echo-args \"" + out + "\" -name \"Big Hero\" a&b ; |x \"q\\\"t\"", dir.string(),
                                  kSwShowNormal, [&](ProcessHandle h) { started = h != 0; },
                                  [&](uint32_t c) { code = c; });
  ASSERT_FALSE(err) << err.Text();
  EXPECT_TRUE(started);
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(ReadAll(out), "[-name]\n[Big Hero]\n[a&b]\n[;]\n[|x]\n[q\"t]\n");

  EXPECT_FALSE(ShellExecuteAndWait(0, "open", SelfPath(), "--exit 3", dir.string(), kSwShowNormal, nullptr,
                                   [&](uint32_t c) { code = c; }));
  EXPECT_EQ(code, 3u);

  bool called = false;
  EXPECT_EQ(ShellExecuteAndWait(0, "open", (dir / "missing.exe").string(), "", dir.string(), kSwShowNormal,
                                [&](ProcessHandle) { called = true; }, [&](uint32_t) { called = true; })
                .Text(),
            "The specified file was not found");
  EXPECT_FALSE(called);

  const std::pair<intptr_t, std::string> results[] = {
      {0, ""}, {33, ""}, {2, "The specified file was not found"}, {12, "Unknown error occurred with error code 12"},
      {31, "There is no application associated with the given file name extension"}};
  for (const auto& [v, text] : results) EXPECT_EQ(ShellResultError(v).Text(), text) << v;
}

// A stop request ends the wait, not the program: it goes on running, the
// holder of its handle is told to let go, and no exit code is reported. The
// stop comes from another thread, as the agent's shutdown does.
TEST(WinShell, StopLeavesTheProgramRunning) {
  fs::path dir = TempDir("leave");
  std::stop_source stop;
  std::vector<ProcessHandle> handles;
  DWORD child = 0;
  bool exited = false;
  std::jthread stopper;
  Error err = ShellExecuteAndWait(
      0, "open", SelfPath(), "--exit-after 60000", dir.string(), kSwShowNormal,
      [&](ProcessHandle h) {
        handles.push_back(h);
        if (h == 0) return;
        child = GetProcessId(reinterpret_cast<HANDLE>(h));
        stopper = std::jthread([&] { stop.request_stop(); });
      },
      [&](uint32_t) { exited = true; }, stop.get_token());
  stopper = {};
  EXPECT_TRUE(err.Is<LeftRunning>()) << err.Text();
  EXPECT_FALSE(exited);
  ASSERT_EQ(handles.size(), 2u);
  EXPECT_NE(handles[0], 0);
  EXPECT_EQ(handles[1], 0);
  ASSERT_NE(child, 0u);
  HANDLE h = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, child);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(WaitForSingleObject(h, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the program was ended";
  TerminateProcess(h, 0);
  WaitForSingleObject(h, 10000);
  CloseHandle(h);
  std::error_code ec;
  fs::remove_all(dir, ec);
}

TEST(WinProcessControl, StopEndsTheWaitedProgramWithCodeZero) {
  fs::path dir = TempDir("stop");
  uint32_t code = 999;
  Error terminate("not called");
  Error err = ShellExecuteAndWait(0, "open", SelfPath(), "--exit-after 60000", dir.string(), kSwShowNormal,
                                  [&](ProcessHandle h) { terminate = KillProcess(h, 0); },
                                  [&](uint32_t c) { code = c; });
  ASSERT_FALSE(err) << err.Text();
  EXPECT_FALSE(terminate) << terminate.Text();
  EXPECT_EQ(code, 0u);
  EXPECT_TRUE(KillProcess(0, 0));

  // Whatever window is in front, bringing it back never fails the caller.
  EXPECT_FALSE(RestoreForegroundWindow(0));
  (void)RestoreForegroundWindow(GetForegroundWindowHandle());
}

TEST(WinProcesses, FoundByExactImageName) {
  std::string name = fs::path(SelfPath()).filename().string();
  auto [pids, err] = SearchProcessesIdByName(name);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_NE(std::find(pids.begin(), pids.end(), GetCurrentProcessId()), pids.end()) << name;
  std::string upper = name;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(SearchProcessesIdByName(upper).value.empty());
  EXPECT_TRUE(IsProcessesExecuted(name, GetCurrentProcessId()).value);
  EXPECT_FALSE(IsProcessesExecuted(name, 0).value);
}

// The icon a link file names, read through the shell's own link object.
std::pair<std::wstring, int> LinkIcon(const std::wstring& link_path) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  IShellLinkW* link = nullptr;
  wchar_t buf[MAX_PATH + 1] = {};
  int index = -1;
  if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                 reinterpret_cast<void**>(&link)))) {
    IPersistFile* file = nullptr;
    if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
      if (SUCCEEDED(file->Load(link_path.c_str(), STGM_READ))) link->GetIconLocation(buf, MAX_PATH, &index);
      file->Release();
    }
    link->Release();
  }
  CoUninitialize();
  return {buf, index};
}

TEST(WinShortcut, CreatedAndReadBack) {
  fs::path dir = TempDir("lnk");
  const std::string folder = tools::PathString(dir / tools::U8Path("Jeu 游戏, 2"));
  fs::create_directories(tools::U8Path(folder));
  std::string target = SelfPath();
  const std::string icon = tools::JoinPath(folder, "MainIcon.ico");
  // Where the icon is, as the game's set-up gives it or with an index; a
  // folder name with a comma is no index.
  struct Case {
    std::string location;
    std::string want_file;
    int want_index;
  } cases[] = {{target + ",0", target, 0}, {icon, icon, 0}, {icon + ",1", icon, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    std::string link = tools::JoinPath(folder, "Space Quest 北.lnk");
    ASSERT_FALSE(CreateLnk(link, c.location, target, "-lang en"));
    EXPECT_TRUE(fs::exists(tools::U8Path(link)));
    auto [got, err] = GetLnkTarget(link);
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(fs::path(got), fs::path(target));
    auto [file, index] = LinkIcon(tools::U8Path(link).wstring());
    EXPECT_EQ(file, tools::U8Path(c.want_file).wstring());
    EXPECT_EQ(index, c.want_index);
  }
  EXPECT_EQ(GetLnkTarget((dir / "none.lnk").string()).value, "");
  EXPECT_FALSE(GetDesktopFolder().empty());
  fs::remove_all(dir);
}

TEST(WinDevice, IdentityAndEnvironmentInfo) {
  EXPECT_EQ(Md5UpperHex("abc"), "900150983CD24FB0D6963F7D28E17F72");
  ResetSnForTest();
  std::string sn = GetSN();
  ASSERT_EQ(sn.size(), 32u);
  auto [key, err] = OpenRegistryKey(RegistryRoot::kCurrentUser, kAgentRegistryKey);
  ASSERT_FALSE(err);
  EXPECT_EQ(key.GetString("serialNumber").value, sn);
  EXPECT_EQ(key.GetString("userId").value, SignSn(sn));

  std::string enc = GetEnc();
  int a = 0, b = 0, c = 0;
  EXPECT_EQ(std::sscanf(enc.c_str(), "%d,%d,%d", &a, &b, &c), 3) << enc;
  EXPECT_GT(c, 0);

  EnvironmentInfo info = CollectEnvironmentInfo("pr", "en", {"windows", "386", "5.2.3"});
  std::string text = EnvironmentInfoJson(info);
  auto j = nlohmann::ordered_json::parse(text);
  std::vector<std::string> keys;
  for (auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"branch", "version", "build", "vm", "admin", "locale", "sn", "mac",
                                            "gw_mac", "win", "video", "enc", "proc", "mem", "disks_sn"}));
  EXPECT_EQ(j["sn"], sn);
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1];
  DWORD len = MAX_COMPUTERNAME_LENGTH + 1;
  ASSERT_TRUE(::GetComputerNameW(name, &len));
  EXPECT_FALSE(ReadComputerName().empty());
  EXPECT_EQ(ReadComputerName().size(), static_cast<size_t>(len));
  std::printf("EnvironmentInfo: %s\n", text.c_str());
  ResetSnForTest();
}

}  // namespace
}  // namespace nubrix::platform

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--echo-args") == 0) {
    std::ofstream out(argv[2], std::ios::binary);
    for (int i = 3; i < argc; ++i) out << "[" << argv[i] << "]\n";
    return 0;
  }
  if (argc >= 4 && std::strcmp(argv[1], "--echo-env") == 0) {
    // <file> <name>...: "name=value" per line, "name" alone when unset.
    std::ofstream out(argv[2], std::ios::binary);
    for (int i = 3; i < argc; ++i) {
      const char* v = std::getenv(argv[i]);
      out << argv[i] << (v ? std::string("=") + v : std::string()) << "\n";
    }
    return 0;
  }
  if (argc >= 3 && std::strcmp(argv[1], "--exit") == 0) return std::atoi(argv[2]);
  if (argc >= 3 && std::strcmp(argv[1], "--exit-after") == 0) {
    Sleep(static_cast<DWORD>(std::atoi(argv[2])));
    return 7;
  }
  if (argc >= 3 && std::strcmp(argv[1], "--hold-mutex") == 0) {
    auto [m, err] = nubrix::platform::NewMutex(argv[2]);
    if (err || m->Acquire(std::chrono::seconds(30))) return 1;
    Sleep(INFINITE);
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
