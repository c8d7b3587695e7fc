// The game launcher on a real Win32 implementation (wine in CI): small
// Windows programs run as pre-launch, game and post-launch programs through
// the shell. The test program doubles as those programs:
//   game_win_test --echo-args <file> <code> args...   writes its arguments
//                                                    and ends with <code>
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "event/bus.h"
#include "game/launcher/launcher.h"
#include "platform/executable.h"
// windows.h maps CopyFile to CopyFileW; the test calls the tools function.
#undef CopyFile
#include "tools/files.h"

#include "../../event/raw_client.h"

namespace nubrix::game {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Reads in binary so line ends compare byte for byte. A missing file gives an empty string, so a
// program that never ran shows up as a text mismatch.
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class WinLauncherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A folder per test: the system may hold an ended program's image a
    // moment longer than the process.
    static int n = 0;
    // The process id separates concurrent runs and the counter separates tests within one run.
    // remove_all then clears what an earlier process with the same id may have left.
    dir_ = fs::temp_directory_path() /
           ("nubrix-win-game-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(n++));
    std::error_code ec;
    fs::remove_all(dir_, ec);
    fs::create_directories(dir_ / "bin");
    std::string self = platform::ExecutablePath().value;
    // All three programs are copies of this test binary; main() turns a copy into an echo program
    // when it sees --echo-args.
    for (const char* name : {"pre.exe", "game.exe", "post.exe"}) fs::copy_file(self, dir_ / "bin" / name);
    bus_ = event::NewBus(stop_.get_token());
    probe_ = bus_->NewClient("probe");
    // Listens by wire name: done and fail share one queue in order.
    event::RawClient listener(probe_);
    // Subscribed before any request is published, so no answer can be missed.
    listener.Subscribe("launcher/done", events_);
    listener.Subscribe("launcher/fail", events_);
    LauncherEnv env;
    env.report_error = [](const std::string&) {};
    env.set_start_time = [](uint16_t) { return Error(); };
    launcher_ = NewLauncher(stop_.get_token(), wg_, bus_->NewClient("launcher"), env);
  }
  void TearDown() override {
    stop_.request_stop();
    launcher_.reset();
    std::error_code ec;
    // Deleting fails while an image is still held, so it retries up to 50 times, 100 ms apart,
    // about 5 seconds. A folder that still remains does not fail the test.
    for (int i = 0; i < 50 && fs::exists(dir_); ++i) {
      fs::remove_all(dir_, ec);
      if (ec) Sleep(100);
    }
  }

  // main() consumes the flag, `out` and `code`, so the file holds the last four arguments, one per
  // line. They cover both placeholders and two shell characters, & and |, which must arrive as
  // plain text.
  ExecutableConfig Echo(const std::string& exe, const std::string& out, int code) {
    ExecutableConfig e;
    e.path = "bin\\" + exe;
    e.arguments = std::vector<std::string>{"--echo-args", (dir_ / out).string(), std::to_string(code),
                                           "-lang={LANG}", "-sid={SID}", "a&b", "|x"};
    return e;
  }
  LaunchRequest Request() {
    LaunchRequest r;
    r.Pid = 7;
    r.Location = dir_.string();
    r.Args = {"de_DE", "42", 7, "EU", "", "pr"};
    return r;
  }
  // The payload's exact type tells the events apart, since any_cast on a pointer gives null for
  // any other type. A launcher that never answers becomes "none" after 60 seconds instead of a
  // hang.
  std::string NextEvent() {
    auto ev = events_->PopFor(60s, {});
    if (!ev) return "none";
    if (const uint16_t* pid = std::any_cast<uint16_t>(&ev->Data)) return "done " + std::to_string(*pid);
    if (const LaunchFail* f = std::any_cast<LaunchFail>(&ev->Data)) return "fail " + f->Error.Text();
    return "other";
  }

  fs::path dir_;
  std::stop_source stop_;
  std::shared_ptr<event::Bus> bus_;
  event::Client probe_;
  ChanPtr<event::Event> events_ = MakeChan<event::Event>(8);
  WaitGroup wg_;
  // Declared last, so it is destroyed before the wait group and the bus.
  std::unique_ptr<Launcher> launcher_;
};

// A game's copy trees reach far into a player's profile: a file copy works
// past MAX_PATH (260 characters), with the path written with either slash.
TEST(WinFiles, CopyFileBeyondMaxPath) {
  const std::wstring base = L"\\\\?\\" + (fs::temp_directory_path() /
                                            ("nubrix-long-" + std::to_string(GetCurrentProcessId()))).wstring();
  std::wstring dir = base;
  CreateDirectoryW(dir.c_str(), nullptr);
  // Each level adds a backslash and 50 letters, so six add 306 characters and the path exceeds 300
  // whatever the temporary folder is.
  for (int i = 0; i < 6; ++i) {
    dir += L"\\" + std::wstring(50, static_cast<wchar_t>(L'a' + i));
    ASSERT_TRUE(CreateDirectoryW(dir.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
  }
  const std::string plain = fs::path(dir.substr(4)).string();  // without the prefix
  ASSERT_GT(plain.size(), 300u);
  {
    HANDLE h = CreateFileW((dir + L"\\src.bin").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD wrote = 0;
    WriteFile(h, "0123456789", 10, &wrote, nullptr);
    // Opened with share mode 0, so the copy could not read the file while this handle stays open.
    CloseHandle(h);
  }
  std::string forward = plain;
  std::replace(forward.begin(), forward.end(), '\\', '/');
  auto [n, err] = tools::CopyFile(plain + "\\src.bin", forward + "/dst.bin");
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(n, 10);
  EXPECT_NE(GetFileAttributesW((dir + L"\\dst.bin").c_str()), INVALID_FILE_ATTRIBUTES);
  std::error_code ec;
  fs::remove_all(fs::path(base), ec);
}

TEST_F(WinLauncherTest, PreGameAndPostRunThroughTheShell) {
  LaunchRequest r = Request();
  r.Config.pre = Echo("pre.exe", "pre.txt", 0);
  // A non-zero code from the game itself is no failure: post still runs, and a fail event would
  // have come out of the queue before "done 7".
  r.Config.main = Echo("game.exe", "game.txt", 3);
  r.Config.post = Echo("post.exe", "post.txt", 0);
  probe_.Publish(topics::launcher::kRequest, r);
  EXPECT_EQ(NextEvent(), "done 7");
  // de_DE is shortened to de for all three programs, but {SID} becomes 42 for the game alone; pre
  // and post get it literally.
  EXPECT_EQ(ReadAll(dir_ / "pre.txt"), "[-lang=de]\n[-sid={SID}]\n[a&b]\n[|x]\n");
  EXPECT_EQ(ReadAll(dir_ / "game.txt"), "[-lang=de]\n[-sid=42]\n[a&b]\n[|x]\n");
  EXPECT_EQ(ReadAll(dir_ / "post.txt"), "[-lang=de]\n[-sid={SID}]\n[a&b]\n[|x]\n");
}

TEST_F(WinLauncherTest, PreExitCodeStopsTheLaunch) {
  LaunchRequest r = Request();
  r.Config.pre = Echo("pre.exe", "pre.txt", 2);
  r.Config.main = Echo("game.exe", "game.txt", 0);
  probe_.Publish(topics::launcher::kRequest, r);
  EXPECT_EQ(NextEvent(), "fail pre code 2");
  EXPECT_EQ(NextEvent(), "done 7");
  EXPECT_TRUE(fs::exists(dir_ / "pre.txt"));
  // The missing file proves the game never started, as its first act would be to create it.
  EXPECT_FALSE(fs::exists(dir_ / "game.txt"));
}

TEST_F(WinLauncherTest, ProgramPathsLeavingTheGameFolderAreRefused) {
  LaunchRequest r = Request();
  r.Config.pre = Echo("pre.exe", "pre.txt", 0);
  // The last path starts inside the folder but climbs out: bin, back to the game folder, then its
  // parent.
  for (const char* bad : {"..\\bin\\pre.exe", "C:\\Windows\\system32\\cmd.exe", "bin\\..\\..\\x.exe"}) {
    r.Config.pre.path = bad;
    probe_.Publish(topics::launcher::kRequest, r);
    std::string got = NextEvent();
    EXPECT_NE(got.find("program path refused"), std::string::npos) << bad << ": " << got;
    // Each refusal gives two events; leaving this one queued would make the next round read it as
    // its own answer.
    EXPECT_EQ(NextEvent(), "done 7");
  }
  EXPECT_FALSE(fs::exists(dir_ / "pre.txt"));
}

}  // namespace
}  // namespace nubrix::game

int main(int argc, char** argv) {
  // Must come before the test runner, or each launched copy would run the whole suite and launch
  // further copies.
  if (argc >= 4 && std::strcmp(argv[1], "--echo-args") == 0) {
    // Binary mode keeps "\n" from becoming "\r\n", which the expected texts would not match.
    std::ofstream out(argv[2], std::ios::binary);
    for (int i = 4; i < argc; ++i) out << "[" << argv[i] << "]\n";
    return std::atoi(argv[3]);
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
