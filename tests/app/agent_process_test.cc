// The agent binary as a real process: its exit codes, its first log lines
// on standard output and in the log file beside it, and its shutdown.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "platform/posix_util_linux.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The interface module of this build; empty in a build without Qt.
constexpr char kGuiModule[] = NUBRIX_GUI_MODULE;

// Generous: the machine may be busy; these are "eventually" limits, not
// measurements.
constexpr auto kEventually = 60s;

using nubrix::platform::testing::CountOf;
using nubrix::platform::testing::ReadWholeFile;

class AgentProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(box_.Create("/tmp/nbx-XXXXXX", NUBRIX_AGENT_BINARY));
    root_ = box_.root();
    binary_ = box_.binary();
  }
  void TearDown() override { Kill(); }

  // A previous case that did not end must not outlive the test.
  void Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  void Start(const std::vector<std::string>& args, const std::vector<std::string>& extra_env = {}) {
    Kill();
    std::vector<std::string> argv = {binary_.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_ = nubrix::platform::testing::SpawnChild(argv, box_.Env(extra_env), {root_ / "stdout", root_ / "stderr"});
    ASSERT_GT(pid_, 0);
  }

  // The exit code (128 + the signal when one ended it), or -1 if the process
  // did not end in time.
  int WaitExit(std::chrono::milliseconds limit = kEventually) {
    std::optional<int> code = nubrix::platform::testing::WaitChild(pid_, limit);
    if (!code) return -1;
    pid_ = -1;
    return *code;
  }

  bool WaitForOutput(const std::string& text) {
    auto deadline = std::chrono::steady_clock::now() + kEventually;
    while (std::chrono::steady_clock::now() < deadline) {
      if (Stdout().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  std::string Stdout() const { return ReadWholeFile(root_ / "stdout"); }
  std::string Stderr() const { return ReadWholeFile(root_ / "stderr"); }
  fs::path LogFile() const { return root_ / "bin" / "nubrix-agent.log"; }

  static bool HasGui() { return kGuiModule[0] != '\0'; }
  static std::string MapsOf(pid_t pid) { return ReadWholeFile("/proc/" + std::to_string(pid) + "/maps"); }

  nubrix::platform::testing::AgentSandbox box_;
  fs::path root_, binary_;
  pid_t pid_ = -1;
};

TEST_F(AgentProcess, HelpAndBadCommandLines) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string first_line;
  };
  const Case cases[] = {
      {{"-h"}, 0, "Usage of " + binary_.string() + ":"},
      {{"--help"}, 0, "Usage of " + binary_.string() + ":"},
      {{"-launch_game", "x"}, 2, "invalid value \"x\" for flag -launch_game: parse error"},
      {{"-bogus"}, 2, "flag provided but not defined: -bogus"},
  };
  for (const Case& tc : cases) {
    std::string label = ::testing::PrintToString(tc.args);
    Start(tc.args);
    EXPECT_EQ(WaitExit(), tc.code) << label;
    std::string err = Stderr();
    EXPECT_EQ(err.substr(0, err.find('\n')), tc.first_line) << label;
    EXPECT_NE(err.find("  -launch_game int\n    \trequest launch game\n"), std::string::npos) << label;
    EXPECT_EQ(Stdout(), "") << label;
    EXPECT_FALSE(fs::exists(LogFile())) << label << ": no logging before the command line is good";
  }
}

TEST_F(AgentProcess, StartsLogsAndEndsCleanlyOnInterruptAndKill) {
  for (int sig : {SIGINT, SIGTERM}) {
    fs::remove(LogFile());
    Start({"-silent", "-update", "off", "-branch", "beta"});
    ASSERT_TRUE(WaitForOutput("[DEBUG] Update skipped")) << Stdout() << Stderr();
    ASSERT_EQ(::kill(pid_, sig), 0);
    EXPECT_EQ(WaitExit(), 0) << "signal " << sig << "\n" << Stdout() << Stderr();

    std::string out = Stdout();
    for (const std::string& want : {
             std::string("[DEBUG] Args: [") + binary_.string() + " -silent -update off -branch beta]",
             std::string("[DEBUG] Flags: branch:'beta' update:'off' silent:true launch_game:0 uri:''"),
             std::string("[INFO] Start v5.2.3 (beta/linux-amd64)"),
             std::string("[DEBUG] Exiting"),
             std::string("[DEBUG] Exit\n"),
         }) {
      EXPECT_EQ(CountOf(out, want), 1) << want << "\n" << out;
    }
    EXPECT_LT(out.find("Start v5.2.3"), out.find("Exiting"));
    std::string file = ReadWholeFile(LogFile());
    EXPECT_EQ(CountOf(file, "[INFO] Start v5.2.3 (beta/linux-amd64)"), 1) << file;
  }
}

// Without a display the agent runs on headless, says why once and still
// quits cleanly; a display that cannot be reached must not end the process.
// Unless a display is named, the toolkit is not even mapped.
TEST_F(AgentProcess, WithoutAReachableDisplayRunsHeadless) {
  struct Case {
    std::vector<std::string> env;
    std::string reason;
    bool toolkit_mapped;
  };
  const Case cases[] = {
      {{}, "DISPLAY is not set", false},
      {{"DISPLAY=:9876"}, "cannot connect to display :9876", true},
  };
  for (const Case& tc : cases) {
    std::string label = ::testing::PrintToString(tc.env);
    Start({"-silent", "-update", "off", "-no-log-file"}, tc.env);
    std::string want = "[INFO] No display (" + (HasGui() ? tc.reason : "built without Qt");
    ASSERT_TRUE(WaitForOutput(want)) << label << "\n" << Stdout() << Stderr();
    EXPECT_TRUE(Stdout().find("): running without the tray and windows\n") != std::string::npos) << Stdout();
    EXPECT_EQ(MapsOf(pid_).find("libQt6") != std::string::npos, tc.toolkit_mapped && HasGui()) << label;
    ASSERT_EQ(::kill(pid_, SIGTERM), 0);
    EXPECT_EQ(WaitExit(), 0) << label << "\n" << Stdout() << Stderr();
    EXPECT_EQ(CountOf(Stdout(), "No display"), 1) << label << "\n" << Stdout();
  }
}

// With a display (here the toolkit's offscreen one) the agent runs the
// interface module it carries inside itself, so a copy of the executable
// alone (as a self-update leaves it) has its tray. A library planted beside
// it or on a library search path is never loaded.
TEST_F(AgentProcess, WithADisplayRunsItsOwnInterfaceModule) {
  if (!HasGui()) GTEST_SKIP() << "built without Qt";
  const fs::path planted = root_ / "bin" / "libnubrix_gui.so";
  fs::copy_file(kGuiModule, planted);
  Start({"-silent", "-update", "off", "-no-log-file"},
        {"QT_QPA_PLATFORM=offscreen", "LD_LIBRARY_PATH=" + fs::path(kGuiModule).parent_path().string()});
  ASSERT_TRUE(WaitForOutput("[DEBUG] Update skipped")) << Stdout() << Stderr();
  std::string maps = MapsOf(pid_);
  EXPECT_NE(maps.find("/memfd:nubrix-gui"), std::string::npos) << maps;
  EXPECT_EQ(maps.find(planted.string()), std::string::npos) << maps;
  EXPECT_EQ(maps.find(kGuiModule), std::string::npos) << maps;
  EXPECT_NE(maps.find("libQt6Widgets"), std::string::npos);
  ASSERT_EQ(::kill(pid_, SIGTERM), 0);
  EXPECT_EQ(WaitExit(), 0) << Stdout() << Stderr();
  EXPECT_EQ(CountOf(Stdout(), "No display"), 0) << Stdout();
}

TEST_F(AgentProcess, BranchOptionIsStoredForLaterStarts) {
  struct Case {
    std::vector<std::string> args;
    std::string branch;
  };
  const Case cases[] = {
      {{}, "pr"},  // a fresh system
      {{"-branch", "beta"}, "beta"},
      {{}, "beta"},  // remembered
      {{"-branch=nightly"}, "pr"},
      {{"-branch", "test"}, "test"},
      {{}, "test"},
  };
  for (const Case& tc : cases) {
    std::vector<std::string> args = {"-no-log-file", "-update", "off"};
    args.insert(args.end(), tc.args.begin(), tc.args.end());
    Start(args);
    std::string want = "Start v5.2.3 (" + tc.branch + "/linux-amd64)";
    EXPECT_TRUE(WaitForOutput(want)) << ::testing::PrintToString(tc.args) << "\n" << Stdout() << Stderr();
    ::kill(pid_, SIGINT);
    EXPECT_EQ(WaitExit(), 0);
  }
}

// The first text of one statement, on a connection of the test's own.
std::string RawSql(const fs::path& db_path, const std::string& sql) {
  sqlite3* db = nullptr;
  std::string out;
  if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW &&
        sqlite3_column_text(st, 0)) {
      out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return out;
}

TEST_F(AgentProcess, DamagedRegistryStoreCostsTheSettingsNotTheStart) {
  auto run = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = {"-update", "off"};
    args.insert(args.end(), extra.begin(), extra.end());
    Start(args);
    EXPECT_TRUE(WaitForOutput("Update skipped")) << Stdout() << Stderr();
    ::kill(pid_, SIGINT);
    EXPECT_EQ(WaitExit(), 0) << Stdout() << Stderr();
    return Stdout();
  };
  run({"-branch", "beta"});
  // The store stays a database (its header and key table are intact) but
  // the pages of its values are overwritten: nothing shows it until they
  // are read.
  const fs::path db = root_ / "config" / "nubrix" / "registry.db";
  ASSERT_TRUE(fs::exists(db));
  RawSql(db, "PRAGMA wal_checkpoint(TRUNCATE)");
  const int keys = std::stoi(RawSql(db, "SELECT rootpage FROM sqlite_master WHERE name = 'reg_keys'"));
  const int index = std::stoi(RawSql(db, "SELECT rootpage FROM sqlite_master WHERE name = 'sqlite_autoindex_reg_keys_1'"));
  const int page = std::stoi(RawSql(db, "PRAGMA page_size"));
  {
    std::fstream f(db, std::ios::in | std::ios::out | std::ios::binary);
    const std::string garbage(page, '\x5A');
    for (int n = 2; static_cast<uintmax_t>(n) * page <= fs::file_size(db); ++n) {
      if (n == keys || n == index) continue;
      f.seekp(static_cast<std::streamoff>(n - 1) * page);
      f.write(garbage.data(), page);
    }
  }

  for (int start = 0; start < 2; ++start) {
    std::string out = run({});
    EXPECT_EQ(CountOf(out, "Start v5.2.3 (pr/linux-amd64)"), 1) << "the branch went with the damaged store\n" << out;
    EXPECT_EQ(CountOf(out, "[ERROR] Registry database " + db.string() + " is damaged ("), start == 0 ? 1 : 0)
        << "moved aside once, then a fresh store serves\n" << out;
  }
  int aside = 0;
  for (const auto& e : fs::directory_iterator(db.parent_path())) {
    if (e.path().filename().string().starts_with("registry.db.damaged-") &&
        !e.path().filename().string().ends_with("-wal") && !e.path().filename().string().ends_with("-shm")) {
      ++aside;
    }
  }
  EXPECT_EQ(aside, 1);
}

TEST_F(AgentProcess, StartupFailuresEndWithCodeOne) {
  // A runtime folder whose agent folder is taken by a file, with a cache
  // folder that cannot hold the fall-back either, leaves no place for the
  // instance mutex; one too deep for a socket path leaves none for the
  // message window.
  fs::create_directories(root_ / "taken");
  fs::permissions(root_ / "taken", fs::perms::owner_all, fs::perm_options::replace);
  std::ofstream(root_ / "taken" / "nubrix") << "x";
  fs::path deep = root_ / std::string(100, 'd');
  fs::create_directories(deep);
  fs::permissions(deep, fs::perms::owner_all, fs::perm_options::replace);
  struct Case {
    fs::path runtime;
    std::string line;
  };
  for (const Case& tc : {Case{root_ / "taken", "[ERROR] Mutex fail: "},
                         Case{deep, "[ERROR] Message handler init failed: "}}) {
    Start({"-no-log-file", "-update", "off"},
          {"XDG_RUNTIME_DIR=" + tc.runtime.string(), "XDG_CACHE_HOME=" + (root_ / "taken" / "nubrix").string()});
    EXPECT_EQ(WaitExit(), 1) << tc.line << "\n" << Stdout() << Stderr();
    EXPECT_EQ(CountOf(Stdout(), tc.line), 1) << Stdout();
    EXPECT_EQ(CountOf(Stdout(), "Update skipped"), 0) << Stdout();
  }
}

TEST_F(AgentProcess, NoLogFileOptionWritesOnlyToStandardOutput) {
  Start({"-no-log-file", "-update", "off"});
  ASSERT_TRUE(WaitForOutput("Start v5.2.3 (pr/linux-amd64)")) << Stdout() << Stderr();
  ::kill(pid_, SIGINT);
  EXPECT_EQ(WaitExit(), 0) << Stdout() << Stderr();
  EXPECT_FALSE(fs::exists(LogFile()));
}

TEST_F(AgentProcess, FaultInTheMainTaskIsLoggedAndEndsWith255) {
  for (const char* fault : {"throw", "segv"}) {
    fs::remove(LogFile());
    Start({"-update", "off"}, {std::string("NUBRIX_TEST_FAULT=") + fault});
    EXPECT_EQ(WaitExit(), 255) << fault << "\n" << Stdout() << Stderr();
    for (const std::string& text : {Stdout(), ReadWholeFile(LogFile())}) {
      std::vector<std::string> critical;
      std::istringstream lines(text);
      for (std::string line; std::getline(lines, line);) {
        if (line.find("][CRITICAL] ") != std::string::npos) critical.push_back(line);
      }
      ASSERT_EQ(critical.size(), 2u) << fault << "\n" << text;
      if (std::string(fault) == "throw") {
        EXPECT_NE(critical[0].find("][CRITICAL] injected fault"), std::string::npos) << critical[0];
      } else {
        EXPECT_NE(critical[0].find("][CRITICAL] signal SIGSEGV"), std::string::npos) << critical[0];
      }
      // The trace runs through main.
      EXPECT_NE(text.find("(main+", text.find(critical[1])), std::string::npos) << text;
    }
  }
}

}  // namespace
