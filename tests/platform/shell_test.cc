// Programs started the way games are: an argument vector, no shell.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stop_token>
#include <thread>
#include <vector>

#include "platform/posix_util_linux.h"
#include "platform/shell.h"
#include "platform/shortcut.h"
#include "platform_test_env.h"

namespace nubrix::platform {
namespace {

using namespace std::chrono_literals;
using testing::ReadAll;
using testing::ScopedUserHome;
using testing::WriteScript;

// Waits (generously) until `path` holds something.
std::string WaitForFile(const std::string& path) {
  // A steady clock keeps a change of the system time from shortening or stretching the wait.
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    std::string text = ReadAll(path);
    // The scripts end their output with a newline, so text without one may be half written and is
    // read again.
    if (!text.empty() && text.back() == '\n') return text;
    std::this_thread::sleep_for(10ms);
  }
  // After the deadline the caller gets whatever is there, and its own comparison then fails and
  // shows the text.
  return ReadAll(path);
}

TEST(ShellExecute, PassesArgumentsLiterallySplitOnBlanks) {
  ScopedUserHome home;
  std::string dir = home.dir() + "/My Game";
  std::filesystem::create_directories(dir);
  // The script records its working folder first and then each argument in brackets on a line of
  // its own, so a wrong split is visible. Its relative file name also depends on being started in
  // dir.
  WriteScript(dir + "/game", "pwd > args.txt\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\" >> args.txt; done\n");

  // Starts at a value the script never returns, since the expected code 0 would otherwise also
  // pass if the callback did not run.
  uint32_t exit_code = 999;
  ProcessHandle started = 0;
  // Double quotes group words and a backslash keeps a quote literal, so "a\"b" arrives as a"b.
  // Everything else is plain text cut at blanks: $(touch pwned) becomes the two arguments $(touch
  // and pwned).
  Error err = ShellExecuteAndWait(0, "open", dir + "/game",
                                  R"(-name "Big Hero" $(touch pwned) ; `touch pwned2` | >x "a\"b" %PATH%)", dir,
                                  kSwShowNormal, [&](ProcessHandle h) { started = h; },
                                  [&](uint32_t code) { exit_code = code; });
  ASSERT_FALSE(err) << err.Text();
  EXPECT_GT(started, 0);
  EXPECT_EQ(exit_code, 0u);
  EXPECT_EQ(ReadAll(dir + "/args.txt"),
            dir + "\n[-name]\n[Big Hero]\n[$(touch]\n[pwned)]\n[;]\n[`touch]\n[pwned2`]\n[|]\n[>x]\n[a\"b]\n[%PATH%]\n");
  // These files appear only if something ran the substitutions or obeyed the redirection.
  EXPECT_FALSE(std::filesystem::exists(dir + "/pwned"));
  EXPECT_FALSE(std::filesystem::exists(dir + "/pwned2"));
  EXPECT_FALSE(std::filesystem::exists(dir + "/x"));
}

TEST(ShellExecute, ExitCodeGoesToOnExitOnly) {
  ScopedUserHome home;
  WriteScript(home.dir() + "/three", "exit 3\n");
  uint32_t code = 0;
  // A nonzero exit code is not an error of the call, and the start callback may be null.
  EXPECT_FALSE(ShellExecuteAndWait(0, "open", home.dir() + "/three", "", home.dir(), kSwShowNormal, nullptr,
                                   [&](uint32_t c) { code = c; }));
  EXPECT_EQ(code, 3u);
}

// A stop request ends the wait, not the program: it goes on running, the
// holder of its handle is told to let go, and no exit code is reported.
TEST(ShellExecute, StopLeavesTheProgramRunning) {
  ScopedUserHome home;
  // The program announces itself in pid.txt, runs until a file named go appears, and then leaves
  // the file ended as proof that it got that far.
  WriteScript(home.dir() + "/game", "echo $$ > pid.txt\nwhile [ ! -e go ]; do sleep 0.05; done\ntouch ended\n");
  std::stop_source stop;
  std::vector<ProcessHandle> handles;
  bool exited = false;
  Error err = ShellExecuteAndWait(
      0, "open", home.dir() + "/game", "", home.dir(), kSwShowNormal,
      [&](ProcessHandle h) {
        handles.push_back(h);
        // The callback runs twice, first with the handle and then with 0 as the sign to let go;
        // only the first call may wait and ask for the stop.
        if (h != 0) {
          // Stopping only once the script has written its id makes sure that a running program is
          // left behind, not one still being started.
          WaitForFile(home.dir() + "/pid.txt");
          stop.request_stop();
        }
      },
      [&](uint32_t) { exited = true; }, stop.get_token());
  EXPECT_TRUE(err.Is<LeftRunning>()) << err.Text();
  EXPECT_FALSE(exited);
  ASSERT_EQ(handles.size(), 2u);
  EXPECT_EQ(handles[1], 0);
  // Signal 0 only tests whether the process exists. A dead child that was not reaped would pass as
  // well, so the go and ended files below give the real proof.
  EXPECT_EQ(::kill(handles[0], 0), 0) << "the program was ended";
  // A process whose session id equals its own id leads that session, so signals sent to the
  // agent's process group or terminal do not reach it.
  EXPECT_EQ(::getsid(handles[0]), handles[0]) << "the program shares the agent's session and process group";
  // Lets the loop in the script finish, which also keeps the program from outliving the test.
  std::ofstream(home.dir() + "/go") << "";
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!std::filesystem::exists(home.dir() + "/ended") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(std::filesystem::exists(home.dir() + "/ended"));
}

TEST(ShellExecute, StartFailuresUseTheShellTexts) {
  ScopedUserHome home;
  std::string plain = home.dir() + "/notes.txt";
  // A stream never sets execute bits on a new file, so this one fails for lack of permission.
  std::ofstream(plain) << "hello\n";
  std::string garbage = home.dir() + "/garbage.bin";
  std::ofstream(garbage) << std::string("\x01\x02\x03\x04 not a program");
  // Made executable so that the start gets past the permission check and fails on the contents. A
  // start that handed such a file to a shell, as execvp does on ENOEXEC, would not give the
  // expected text.
  std::filesystem::permissions(garbage, std::filesystem::perms::owner_all);
  WriteScript(home.dir() + "/ok", "exit 0\n");

  struct Case {
    std::string file;
    std::string dir;
    std::string want;
  };
  // In the last case the program itself is fine and only the working folder is missing, which has
  // a text different from that of a missing file.
  const Case cases[] = {
      {home.dir() + "/missing", home.dir(), "The specified file was not found"},
      {plain, home.dir(), "The operating system denied access to the specified file"},
      {garbage, home.dir(), "The .exe file is invalid (non-Win32 .exe or error in .exe image)"},
      {home.dir() + "/ok", home.dir() + "/no-such-dir", "The specified path was not found"},
  };
  for (const Case& c : cases) {
    // Both callbacks share this flag: when nothing was started, neither a handle nor an exit code
    // may be reported.
    bool called = false;
    Error err = ShellExecuteAndWait(0, "open", c.file, "", c.dir, kSwShowNormal,
                                    [&](ProcessHandle) { called = true; }, [&](uint32_t) { called = true; });
    EXPECT_EQ(err.Text(), c.want) << c.file;
    EXPECT_FALSE(called) << c.file;
  }
}

// Installed programs arrive as 0664 files: the launcher makes them startable
// without widening anything else and without following a planted link.
TEST(MakeProgramRunnable, AddsExecuteBitsWhereReadable) {
  ScopedUserHome home;
  namespace fs = std::filesystem;
  // lstat gives the mode of the entry itself, so a link is never mistaken for its target.
  auto mode = [](const std::string& p) {
    struct stat st{};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 07777;
  };
  // The mode is set with chmod afterwards because the mode of a newly created file depends on the
  // umask.
  auto file = [&](const std::string& name, mode_t m) {
    std::string p = home.dir() + "/" + name;
    std::ofstream(p) << "#!/bin/sh\nexit 4\n";
    ::chmod(p.c_str(), m);
    return p;
  };
  struct Case {
    std::string path;
    mode_t want;
  };
  // Execute is added for whoever can already read. In 0664 all three can, giving 0775; in 0600
  // only the owner can, giving 0700; in 0750 others cannot read, so nothing changes.
  const Case cases[] = {
      {file("game", 0664), 0775},
      {file("private", 0600), 0700},
      {file("ready", 0750), 0750},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(MakeProgramRunnable(c.path)) << c.path;
    EXPECT_EQ(mode(c.path), c.want) << c.path;
  }
  uint32_t code = 0;
  // Exit code 4 comes from the file's own script, which shows that the new mode is enough to start
  // it.
  ASSERT_FALSE(ShellExecuteAndWait(0, "open", home.dir() + "/game", "", home.dir(), kSwShowNormal, nullptr,
                                   [&](uint32_t c) { code = c; }));
  EXPECT_EQ(code, 4u);

  // A link to a file outside stays as it is, and so does its target.
  std::string outside = file("outside", 0644);
  fs::create_symlink(outside, home.dir() + "/link");
  // A link is passed over without an error, so success here does not mean that the program can be
  // started.
  EXPECT_FALSE(MakeProgramRunnable(home.dir() + "/link"));
  EXPECT_EQ(mode(outside), 0644u);
  // A pipe does not hold it up; a missing file is left for the start to report.
  ASSERT_EQ(::mkfifo((home.dir() + "/pipe").c_str(), 0644), 0);
  // The umask may have taken bits off the mode given to mkfifo, so the mode is compared with
  // itself and not with a constant.
  const mode_t pipe_mode = mode(home.dir() + "/pipe");
  EXPECT_FALSE(MakeProgramRunnable(home.dir() + "/pipe"));
  EXPECT_EQ(mode(home.dir() + "/pipe"), pipe_mode);
  EXPECT_FALSE(MakeProgramRunnable(home.dir() + "/missing"));
}

TEST(ShellExecute, RunasGoesThroughPkexecOrFailsClearly) {
  ScopedUserHome home;
  std::string bin = home.dir() + "/bin";
  std::filesystem::create_directories(bin);
  WriteScript(home.dir() + "/setup", "exit 0\n");
  // The test's own folder comes first, so the script placed there later wins over an installed
  // pkexec.
  home.env().Set("PATH", bin + ":/usr/bin:/bin");
  if (FindInPath("pkexec").empty()) {
    Error err = ShellExecuteAndWait(0, "runas", home.dir() + "/setup", "", home.dir(), kSwShowNormal, nullptr,
                                    nullptr);
    EXPECT_EQ(err.Text(), "cannot run as administrator: pkexec is not installed");
  }
  // A stand-in pkexec shows what the real one would be asked to run.
  WriteScript(bin + "/pkexec", "printf '%s|' \"$@\" > \"$HOME/pkexec.txt\"\nexit 5\n");
  uint32_t code = 0;
  ASSERT_FALSE(ShellExecuteAndWait(0, "runas", home.dir() + "/setup", "/S \"/D=C D\"", home.dir(), kSwShowNormal,
                                   nullptr, [&](uint32_t c) { code = c; }));
  // The exit code of pkexec is passed on as if it were the program's own.
  EXPECT_EQ(code, 5u);
  // printf repeats its format for each argument, so the bars show the borders: program first, then
  // the arguments with quotes gone and the blank in "/D=C D" kept.
  EXPECT_EQ(ReadAll(home.dir() + "/pkexec.txt"), home.dir() + "/setup|/S|/D=C D|");
}

TEST(OpenUrl, OpensOnlyWebUrlsThroughXdgOpen) {
  ScopedUserHome home;
  std::string bin = home.dir() + "/bin";
  std::filesystem::create_directories(bin);
  // Appends instead of overwriting, so a refused address that got through would leave a line of
  // its own.
  WriteScript(bin + "/xdg-open", "printf '%s\\n' \"$@\" >> \"$HOME/opened.txt\"\n");
  home.env().Set("PATH", bin + ":/usr/bin:/bin");

  // The refused addresses go first; a wrong start would therefore most likely be in the file
  // before the good one is.
  OpenUrl("file:///etc/passwd");
  OpenUrl("javascript:alert(1)");
  OpenUrl("https://play.example.com/game?id=7&x=y z");  // a blank never belongs to a URL
  OpenUrl("https://play.example.com/game?id=7&lang=en");
  EXPECT_EQ(WaitForFile(home.dir() + "/opened.txt"), "https://play.example.com/game?id=7&lang=en\n");
  // OpenUrl does not report when the opener has run, so a late start gets a moment to show up
  // before the file is read again.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(ReadAll(home.dir() + "/opened.txt"), "https://play.example.com/game?id=7&lang=en\n");

  // The scheme matches in either case and needs a host after it. A leading dash could pass for an
  // option of the opener, and a line break is refused anywhere.
  const std::pair<std::string, bool> urls[] = {
      {"http://a.b/", true}, {"HTTPS://A.B/c", true}, {"https://", false}, {"ftp://a.b", false},
      {"-https://a.b", false}, {"https://a.b/\n-x", false}, {"", false}};
  for (const auto& [url, ok] : urls) EXPECT_EQ(IsWebUrl(url), ok) << url;
}

TEST(OpenFolder, OpensExistingFoldersOnly) {
  ScopedUserHome home;
  std::string bin = home.dir() + "/bin";
  std::filesystem::create_directories(bin);
  WriteScript(bin + "/xdg-open", "printf '%s\\n' \"$@\" >> \"$HOME/opened.txt\"\n");
  home.env().Set("PATH", bin + ":/usr/bin:/bin");

  EXPECT_EQ(OpenFolder(home.dir() + "/nothing").Text(), "The specified file was not found");
  // The bin folder serves as the folder to open; the opener gets its plain path, not a file URL.
  ASSERT_FALSE(OpenFolder(bin));
  EXPECT_EQ(WaitForFile(home.dir() + "/opened.txt"), bin + "\n");
}

TEST(MinimizeAllWindows, WithoutADesktopThereIsNoWindow) {
  ScopedUserHome home;
  EXPECT_EQ(MinimizeAllWindows().Text(), "window not found");
}

TEST(Processes, FoundByExactExecutableName) {
  ScopedUserHome home;
  // Longer than the kernel's 15-character command name.
  std::string name = "NubrixLongRunningGame-" + std::to_string(getpid()) + ".bin";
  // A copy of sleep under a name of its own gives a process that nothing else on the machine
  // matches; the process id in the name keeps parallel runs apart.
  std::string exe = home.dir() + "/" + name;
  std::filesystem::copy_file("/bin/sleep", exe);
  std::filesystem::permissions(exe, std::filesystem::perms::owner_all);
  auto [pid, err] = Spawn({exe, "60"}, home.dir(), false);
  ASSERT_FALSE(err);

  auto [found, serr] = SearchProcessesIdByName(name);
  ASSERT_FALSE(serr);
  // The whole list is compared, so a second match would fail the test as much as none.
  EXPECT_EQ(found, std::vector<uint32_t>{static_cast<uint32_t>(pid)});
  std::string lower = name;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_TRUE(SearchProcessesIdByName(lower).value.empty());
  // The first 15 characters, "NubrixLongRunni", are all that the kernel's command name holds. A
  // search relying on it would match here and miss the full name.
  EXPECT_TRUE(SearchProcessesIdByName(name.substr(0, 15)).value.empty()) << "not the kernel's short name";
  EXPECT_TRUE(IsProcessesExecuted(name, static_cast<uint32_t>(pid)).value);
  // Name and id must belong together: this id is alive but runs the test program.
  EXPECT_FALSE(IsProcessesExecuted(name, static_cast<uint32_t>(getpid())).value);

  kill(pid, SIGKILL);
  // Reaping the child frees its entry in the process table, so the check below sees a process that
  // is really gone.
  waitpid(pid, nullptr, 0);
  EXPECT_FALSE(IsProcessesExecuted(name, static_cast<uint32_t>(pid)).value);
}

TEST(Shortcut, WrittenAndReadBack) {
  ScopedUserHome home;
  std::string link = home.dir() + "/Space Quest.desktop";
  std::string target = home.dir() + "/Games/Space Quest/launcher";
  // The icon carries an index after a comma, as Windows shortcuts do; the Icon line checked below
  // has the path without it.
  ASSERT_FALSE(CreateLnk(link, home.dir() + "/Games/icon.ico,0", target, "-lang en \"-profile=My Profile\""));
  auto [got, err] = GetLnkTarget(link);
  ASSERT_FALSE(err);
  // The target comes back whole despite its blank, without quotes and without the arguments.
  EXPECT_EQ(got, target);
  EXPECT_TRUE((std::filesystem::status(link).permissions() & std::filesystem::perms::owner_exec) !=
              std::filesystem::perms::none);
  std::string text = ReadAll(link);
  EXPECT_NE(text.find("Icon=" + home.dir() + "/Games/icon.ico\n"), std::string::npos);
  // The name shown is the file name of the shortcut without its .desktop ending.
  EXPECT_NE(text.find("Name=Space Quest\n"), std::string::npos);

  // A shortcut that does not exist gives an empty target.
  EXPECT_EQ(GetLnkTarget(home.dir() + "/none.desktop").value, "");
}

TEST(Shortcut, DesktopFolderFollowsTheUsersSetting) {
  ScopedUserHome home;
  EXPECT_EQ(GetDesktopFolder(), home.dir() + "/Desktop");
  // Written between two calls in one process, so the setting has to be read each time and not
  // remembered; $HOME in it is expanded.
  std::ofstream(home.config() + "/user-dirs.dirs") << "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n";
  EXPECT_EQ(GetDesktopFolder(), home.dir() + "/Schreibtisch");
}

}  // namespace
}  // namespace nubrix::platform
