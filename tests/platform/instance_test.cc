// The instance coordination pieces within one test process, plus a child
// process for the cases that need a holder that dies.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include "log/log.h"
#include "platform/ap_window.h"
#include "platform/mutex.h"
#include "platform/posix_util_linux.h"
#include "platform/shared_token.h"
#include "platform_test_env.h"

namespace nubrix::platform {
namespace {

using namespace std::chrono_literals;
using testing::ScopedUserHome;

constexpr char kName[] = "6F9619FF-8B86-D011-B42D-00CF4FC964FF";

TEST(Mutex, SecondHolderTimesOutUntilTheFirstCloses) {
  ScopedUserHome home;
  auto [first, err1] = NewMutex(kName);
  ASSERT_FALSE(err1) << err1.Text();
  auto [second, err2] = NewMutex(kName);
  ASSERT_FALSE(err2) << err2.Text();

  ASSERT_FALSE(first->Acquire(1s));
  EXPECT_TRUE(first->owned());
  EXPECT_FALSE(first->Acquire(0s)) << "owned already: succeeds at once";
  EXPECT_EQ(second->Acquire(50ms).Text(), "timeout");
  EXPECT_FALSE(second->owned());

  first->Close();
  EXPECT_FALSE(second->Acquire(0s)) << "a released mutex is free at once";
  struct stat st{};
  ASSERT_EQ(stat((home.runtime() + "/nubrix").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(Mutex, HolderKilledFreesItAtOnce) {
  ScopedUserHome home;
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto [m, err] = NewMutex(kName);
    if (err || m->Acquire(1s)) _exit(1);
    char c = 'x';
    [[maybe_unused]] ssize_t n = write(ready[1], &c, 1);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);

  auto [m, err] = NewMutex(kName);
  ASSERT_FALSE(err);
  EXPECT_EQ(m->Acquire(20ms).Text(), "timeout");
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_FALSE(m->Acquire(0s));
}

TEST(SharedToken, IsHandedOverOnceThroughAPrivateFile) {
  ScopedUserHome home;
  auto [a, erra] = NewSharedToken();
  ASSERT_FALSE(erra) << erra.Text();
  auto [b, errb] = NewSharedToken();
  ASSERT_FALSE(errb) << errb.Text();
  LinkToken token;
  for (size_t i = 0; i < token.size(); ++i) token[i] = static_cast<uint8_t>(0xA0 + i);
  ASSERT_FALSE(a.Set(token));

  const std::string path = home.runtime() + "/nubrix/" + kSharedTokenName;
  struct stat st{};
  ASSERT_EQ(lstat(path.c_str(), &st), 0) << path;
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);

  auto [got, err] = b.Get();
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(got, token);
  EXPECT_TRUE(std::filesystem::is_empty(home.runtime() + "/nubrix")) << "read once, nothing left behind";
  EXPECT_EQ(b.Get().err.Text(), "no link token");
  a.Close();
  b.Close();
}

// Where locks, sockets and the link-token block live: the runtime folder,
// else a private folder in the user's own cache folder; never through a
// link, never a folder another user could have made first.
TEST(RuntimeFolder, IsPrivateWhereverItFallsBack) {
  struct Case {
    const char* name;
    std::function<void(ScopedUserHome&)> setup;
    std::string want;  // below the home; "" for an error
  };
  const Case cases[] = {
      {"runtime folder", [](ScopedUserHome&) {}, "/run/nubrix"},
      {"no runtime folder", [](ScopedUserHome& h) { h.env().Unset("XDG_RUNTIME_DIR"); }, "/cache/nubrix-runtime"},
      {"stale runtime folder", [](ScopedUserHome& h) { h.env().Set("XDG_RUNTIME_DIR", h.dir() + "/gone"); },
       "/cache/nubrix-runtime"},
      {"no cache folder set either",
       [](ScopedUserHome& h) {
         h.env().Unset("XDG_RUNTIME_DIR");
         h.env().Unset("XDG_CACHE_HOME");
       },
       "/.cache/nubrix-runtime"},
      {"agent folder is a link",
       [](ScopedUserHome& h) {
         std::filesystem::create_directories(h.dir() + "/elsewhere");
         std::filesystem::create_directory_symlink(h.dir() + "/elsewhere", h.runtime() + "/nubrix");
       },
       "/cache/nubrix-runtime"},
      {"agent folder is a file",
       [](ScopedUserHome& h) { std::ofstream(h.runtime() + "/nubrix") << "x"; }, "/cache/nubrix-runtime"},
      {"fall-back folder is a link",
       [](ScopedUserHome& h) {
         h.env().Unset("XDG_RUNTIME_DIR");
         std::filesystem::create_directories(h.cache());
         std::filesystem::create_directories(h.dir() + "/elsewhere");
         std::filesystem::create_directory_symlink(h.dir() + "/elsewhere", h.cache() + "/nubrix-runtime");
       },
       ""},
  };
  for (const Case& c : cases) {
    ScopedUserHome home;
    c.setup(home);
    auto [dir, err] = UserRuntimeDir();
    if (c.want.empty()) {
      EXPECT_TRUE(err) << c.name << ": " << dir;
      EXPECT_TRUE(std::filesystem::is_empty(home.dir() + "/elsewhere")) << c.name;
      continue;
    }
    ASSERT_FALSE(err) << c.name << ": " << err.Text();
    EXPECT_EQ(dir, home.dir() + c.want) << c.name;
    struct stat st{};
    ASSERT_EQ(lstat(dir.c_str(), &st), 0) << c.name;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << c.name;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << c.name;
    if (std::filesystem::exists(home.dir() + "/elsewhere")) {
      EXPECT_TRUE(std::filesystem::is_empty(home.dir() + "/elsewhere")) << c.name;
    }
  }
}

TEST(MapRegion, KeepsItsChecks) {
  EXPECT_EQ(MapRegion(kNoFile, 32, kMapReadWrite, kMapAnon, 1, "x").err.Text(),
            "offset parameter must be a multiple of the system's page size");
  EXPECT_EQ(MapRegion(kNoFile, 0, kMapReadWrite, kMapAnon, 0, "x").err.Text(),
            "anonymous mapping requires non-zero length");
}

// Collects the requests the window reports to its handler.
class RequestProbe {
 public:
  ApRequestHandler Handler() {
    return [this](const ApRequest& r) {
      std::lock_guard lk(mu_);
      requests_.push_back(r);
      cv_.notify_all();
    };
  }
  // The next request, or nothing within the "eventually" limit of a busy
  // machine.
  std::optional<ApRequest> Next() {
    std::unique_lock lk(mu_);
    if (!cv_.wait_for(lk, 10s, [&] { return !requests_.empty(); })) return std::nullopt;
    ApRequest r = requests_.front();
    requests_.erase(requests_.begin());
    return r;
  }

 private:
  std::mutex mu_;  // guards requests_
  std::condition_variable cv_;
  std::vector<ApRequest> requests_;
};

// Lines the process logger wrote, for checks on what was logged.
class LineRecorder : public log::Logger {
 public:
  void Write(uint8_t, std::string_view format, std::span<const FmtArg> args) override {
    std::lock_guard lk(mu_);
    lines_.push_back(SprintfArgs(format, args));
  }
  bool Has(const std::string& line) {
    std::lock_guard lk(mu_);
    return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
  }

 private:
  std::mutex mu_;  // guards lines_
  std::vector<std::string> lines_;
};

LineRecorder& Recorder() {
  static std::shared_ptr<LineRecorder> rec = [] {
    auto r = std::make_shared<LineRecorder>();
    log::Process().Add(r);
    return r;
  }();
  return *rec;
}

TEST(ApWindow, ReportsEachCodeAsItsRequest) {
  ScopedUserHome home;
  RequestProbe probe;
  ApWindow running;
  ASSERT_FALSE(running.Init());
  running.SetHandler(probe.Handler());
  ApWindow second;
  ASSERT_FALSE(second.Init());

  using Kind = ApRequest::Kind;
  struct Case {
    uint32_t code;
    int64_t value;
    Kind kind;
    uint16_t pid;
  };
  const Case cases[] = {
      {1000, 0, Kind::kActivateUi, 0},       {1020, 5, Kind::kActivateUi, 0},
      {1002, 0, Kind::kQuit, 0},             {1026, 7, Kind::kLaunchGame, 7},
      {1026, 70000, Kind::kLaunchGame, 4464}, {1027, 9, Kind::kDownloadGame, 9},
  };
  for (const Case& c : cases) {
    second.Post(c.code, c.value);
    auto r = probe.Next();
    ASSERT_TRUE(r) << c.code;
    EXPECT_EQ(r->kind, c.kind) << c.code;
    EXPECT_EQ(r->pid, c.pid) << c.code;
  }
  // An unknown code reports nothing: the next request is the link.
  second.Post(1001, 1);

  LinkToken token;
  for (size_t i = 0; i < token.size(); ++i) token[i] = static_cast<uint8_t>(i * 7);
  ASSERT_FALSE(second.RequestLinkAccount(0xFFFFFFF0u, token));
  auto r = probe.Next();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->kind, Kind::kLinkAccount);
  EXPECT_EQ(r->link.Uid, 0xFFFFFFF0u);
  EXPECT_EQ(r->link.Token, token);
}

TEST(ApWindow, IgnoresRequestsBeforeItHasAHandler) {
  ScopedUserHome home;
  Recorder();
  RequestProbe probe;
  ApWindow running;
  ASSERT_FALSE(running.Init());
  ApWindow second;
  ASSERT_FALSE(second.Init());

  // Values of their own on every run, so a repeated run cannot see an
  // earlier run's line.
  static uint16_t round = 0;
  const uint16_t early = static_cast<uint16_t>(100 + 2 * round);
  const uint16_t late = static_cast<uint16_t>(early + 1);
  ++round;
  const std::string line = "ApMessage: 1026 " + std::to_string(early);
  second.RequestLaunchGame(early);
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!Recorder().Has(line) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(Recorder().Has(line));

  // Once the handler is set, later requests go through, the early one is gone.
  running.SetHandler(probe.Handler());
  second.RequestLaunchGame(late);
  auto r = probe.Next();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->pid, late);
}

TEST(ApWindow, PostingRemovesSocketsOfEndedInstances) {
  ScopedUserHome home;
  ApWindow window;
  ASSERT_FALSE(window.Init());
  std::string dir = home.runtime() + "/nubrix/AccessPointInternalProtocol";
  struct stat st{};
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A socket file left by an instance that was killed.
  std::string dead = dir + "/99999-0.sock";
  int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, dead.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  close(fd);
  ASSERT_TRUE(std::filesystem::exists(dead));

  window.RequestActivateMainWindow();
  EXPECT_FALSE(std::filesystem::exists(dead));
  window.Close();
  EXPECT_TRUE(std::filesystem::is_empty(dir)) << "a closed window leaves no socket behind";
}

// Sockets of killed instances go when the next instance starts, even if
// nobody ever posts; a live instance's socket and other files stay.
TEST(ApWindow, StartingRemovesSocketsOfEndedInstances) {
  ScopedUserHome home;
  ApWindow live;
  ASSERT_FALSE(live.Init());
  const std::string dir = home.runtime() + "/nubrix/AccessPointInternalProtocol";
  std::vector<std::string> dead;
  for (int i = 0; i < 3; ++i) {
    dead.push_back(dir + "/9999" + std::to_string(i) + "-0.sock");
    int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, dead.back().c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    close(fd);
  }
  std::ofstream(dir + "/notes") << "not a socket";
  ApWindow next;
  ASSERT_FALSE(next.Init());
  for (const std::string& d : dead) EXPECT_FALSE(std::filesystem::exists(d)) << d;
  EXPECT_TRUE(std::filesystem::exists(dir + "/notes"));
  size_t sockets = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) sockets += e.is_socket() ? 1 : 0;
  EXPECT_EQ(sockets, 2u) << "both live instances keep theirs";
}

}  // namespace
}  // namespace nubrix::platform
