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
#include <cstring>
#include <filesystem>
#include <thread>

#include "event/bus.h"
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

TEST(SharedToken, IsOneBlockPrivateToTheUser) {
  ScopedUserHome home;
  auto [a, erra] = NewSharedToken();
  ASSERT_FALSE(erra) << erra.Text();
  auto [b, errb] = NewSharedToken();
  ASSERT_FALSE(errb) << errb.Text();
  LinkToken token;
  for (size_t i = 0; i < token.size(); ++i) token[i] = static_cast<uint8_t>(0xA0 + i);
  ASSERT_FALSE(a.Set(token));
  auto [got, err] = b.Get();
  ASSERT_FALSE(err);
  EXPECT_EQ(got, token);

  auto [name, nerr] = SharedMemoryName(kSharedTokenName);
  ASSERT_FALSE(nerr);
  EXPECT_EQ(name.rfind("/nubrixlink-" + std::to_string(geteuid()) + "-", 0), 0u) << name;
  std::string path = "/dev/shm" + name;
  struct stat st{};
  ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);
  a.Close();
  b.Close();
}

TEST(MapRegion, KeepsItsChecks) {
  EXPECT_EQ(MapRegion(kNoFile, 32, kMapReadWrite, kMapAnon, 1, "x").err.Text(),
            "offset parameter must be a multiple of the system's page size");
  EXPECT_EQ(MapRegion(kNoFile, 0, kMapReadWrite, kMapAnon, 0, "x").err.Text(),
            "anonymous mapping requires non-zero length");
}

// Collects what the window publishes on the ap-protocol topics.
struct BusProbe {
  std::stop_source stop;
  event::Bus bus{stop.get_token()};
  event::Client listener = bus.NewClient("probe");
  ChanPtr<event::Event> activate = listener.SubscribeNewChannel("ap-protocol/request-activate-ui");
  ChanPtr<event::Event> quit = listener.SubscribeNewChannel("ap-protocol/request-quit");
  ChanPtr<event::Event> launch = listener.SubscribeNewChannel("ap-protocol/request-launch-game");
  ChanPtr<event::Event> download = listener.SubscribeNewChannel("ap-protocol/request-download-game");
  ChanPtr<event::Event> link = listener.SubscribeNewChannel("ap-protocol/request-link-account");

  ~BusProbe() { stop.request_stop(); }

  static std::optional<event::Event> Next(const ChanPtr<event::Event>& ch) {
    return ch->PopFor(10s, std::stop_token{});
  }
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
  std::mutex mu_;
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

TEST(ApWindow, PublishesEachCodeOnItsTopic) {
  ScopedUserHome home;
  BusProbe probe;
  ApWindow running;
  ASSERT_FALSE(running.Init());
  running.SetBusClient(probe.bus.NewClient("ap-protocol"));
  ApWindow second;
  ASSERT_FALSE(second.Init());

  struct Case {
    uint32_t code;
    int64_t value;
    ChanPtr<event::Event> topic;
    std::optional<uint16_t> pid;
  };
  const Case cases[] = {
      {1000, 0, probe.activate, {}},       {1020, 5, probe.activate, {}},
      {1002, 0, probe.quit, {}},           {1026, 7, probe.launch, 7},
      {1026, 70000, probe.launch, 4464},   {1027, 9, probe.download, 9},
  };
  for (const Case& c : cases) {
    second.Post(c.code, c.value);
    auto ev = BusProbe::Next(c.topic);
    ASSERT_TRUE(ev) << c.code;
    EXPECT_EQ(ev->SenderName, "ap-protocol");
    if (c.pid) {
      ASSERT_TRUE(ev->Data.type() == typeid(uint16_t)) << c.code;
      EXPECT_EQ(std::any_cast<uint16_t>(ev->Data), *c.pid);
    }
  }

  LinkToken token;
  for (size_t i = 0; i < token.size(); ++i) token[i] = static_cast<uint8_t>(i * 7);
  ASSERT_FALSE(second.RequestLinkAccount(42, token));
  auto ev = BusProbe::Next(probe.link);
  ASSERT_TRUE(ev);
  auto* req = std::any_cast<RequestLinkAccount>(&ev->Data);
  ASSERT_TRUE(req);
  EXPECT_EQ(req->Uid, 42u);
  EXPECT_EQ(req->Token, token);
}

TEST(ApWindow, IgnoresRequestsBeforeItHasABusClient) {
  ScopedUserHome home;
  Recorder();
  BusProbe probe;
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

  // Once the client is set, later requests go through, the early one is gone.
  running.SetBusClient(probe.bus.NewClient("ap-protocol"));
  second.RequestLaunchGame(late);
  auto ev = BusProbe::Next(probe.launch);
  ASSERT_TRUE(ev);
  EXPECT_EQ(std::any_cast<uint16_t>(ev->Data), late);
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

}  // namespace
}  // namespace nubrix::platform
