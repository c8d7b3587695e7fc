// The agent as a real process against the reference service: its identity,
// the remote-control link, telemetry, and what never reaches its log.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "devservice/launcher.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;
constexpr auto kEventually = 60s;

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class AgentLink : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/nbx-link-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    for (const char* d : {"bin", "home", "config", "data", "cache", "runtime"}) fs::create_directories(root_ / d);
    fs::permissions(root_ / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    binary_ = root_ / "bin" / "nubrix-agent";
    fs::copy_file(NUBRIX_AGENT_BINARY, binary_);
    ASSERT_FALSE(svc_.Start(NUBRIX_DEVSERVICE_BINARY, {"--data-dir", (root_ / "svc").string(), "--ws-ping-ms", "300"}));
    const std::string base = "127.0.0.1:" + std::to_string(svc_.https_port());
    // The "custom" branch reads its endpoints from a file beside the program.
    std::ofstream(root_ / "bin" / "nubrix-agent.json")
        << Json{{"endpoints", {{"auth-api", "https://" + base + "/auth"}, {"auth-api-failback", "https://" + base + "/auth"}}},
                {"download-url", "https://" + base + "/distr"},
                {"metrics-url", "wss://" + base + "/metrics?v=%s"},
                {"log-url", "https://" + base + "/log-api"}}
               .dump();
  }
  void TearDown() override {
    StopAgent(SIGKILL);
    svc_.Stop();
    fs::remove_all(root_);
  }

  void Start() {
    std::vector<std::string> argv = {binary_.string(), "-silent", "-update", "off", "-branch", "custom"};
    std::vector<std::string> env = {
        "PATH=/usr/bin:/bin", "HOME=" + (root_ / "home").string(), "XDG_CONFIG_HOME=" + (root_ / "config").string(),
        "XDG_DATA_HOME=" + (root_ / "data").string(), "XDG_CACHE_HOME=" + (root_ / "cache").string(),
        "XDG_RUNTIME_DIR=" + (root_ / "runtime").string(), "SSL_CERT_FILE=" + svc_.ca_file(),
        "SSL_CERT_DIR=" + (root_ / "cache").string(), "DBUS_SESSION_BUS_ADDRESS=disabled:", "TZ=UTC",
        "NUBRIX_PING_WAIT_MS=2000"};
    std::vector<char*> cargv, cenv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    for (auto& e : env) cenv.push_back(e.data());
    cenv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, (root_ / "stdout").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, (root_ / "stderr").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    ASSERT_EQ(posix_spawn(&pid_, cargv[0], &fa, &attr, cargv.data(), cenv.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
  }
  int WaitExit() {
    auto deadline = std::chrono::steady_clock::now() + kEventually;
    while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(10ms);
    }
    return -1;
  }
  void StopAgent(int sig) {
    if (pid_ <= 0) return;
    ::kill(pid_, sig);
    if (sig == SIGKILL) {
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

  Json Admin(const std::string& method, const std::string& path, const std::string& body = "") {
    auto [reply, err] = svc_.Admin(method, path, body);
    EXPECT_FALSE(err) << err.Text();
    Json j = Json::parse(reply.body, nullptr, false);
    return j.is_discarded() ? Json() : j;
  }
  template <class Pred>
  bool Eventually(Pred pred) {
    auto deadline = std::chrono::steady_clock::now() + kEventually;
    while (std::chrono::steady_clock::now() < deadline) {
      if (pred()) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  int Sessions(const std::string& path) {
    const Json all = Admin("GET", "/ws/sessions");
    int n = 0;
    for (const auto& s : all["sessions"]) n += s["path"] == path;
    return n;
  }
  // The agent's answer to the command with `id`.
  Json ReplyTo(uint32_t id) {
    Json found;
    Eventually([&] {
      const Json all = Admin("GET", "/rc/replies?path=/ws");
      for (const auto& r : all["replies"]) {
        if (r["frame"].is_object() && r["frame"]["Data"]["id"] == id) {
          found = r["frame"];
          return true;
        }
      }
      return false;
    });
    return found;
  }
  std::string Output() { return ReadFile(root_ / "stdout") + ReadFile(root_ / "bin" / "nubrix-agent.log"); }

  nubrix::devservice::Launcher svc_;
  fs::path root_, binary_;
  pid_t pid_ = -1;
};

TEST_F(AgentLink, IdentityLinkAndSecrets) {
  Start();
  // A first start asks for a fresh identity, then for the link address.
  ASSERT_TRUE(Eventually([&] { return Sessions("/ws") == 1; })) << Output();
  const Json state = Admin("GET", "/auth");
  ASSERT_GE(state["calls"].size(), 2u);
  const Json& first = state["calls"][0];
  EXPECT_EQ(first["method"], "auth");
  EXPECT_EQ(first["params"]["uuid"], "00000000-0000-0000-0000-000000000000");
  EXPECT_EQ(first["params"]["access_token"], "");
  EXPECT_EQ(first["params"]["first"], true);
  EXPECT_EQ(state["calls"][1]["method"], "get_ws_url");
  EXPECT_EQ(state["calls"][1]["params"]["attempts"], 1);
  const std::string uuid = state["last_uuid"];
  const std::string access = state["identities"][0]["access_token"];
  const std::string refresh = state["identities"][0]["refresh_token"];

  Admin("POST", "/rc", R"({"action":"get_version","id":3})");
  Json version = ReplyTo(3);
  EXPECT_EQ(version["Action"], "sendData");
  EXPECT_EQ(version["Data"]["success"], true);
  EXPECT_EQ(version["Data"]["data"]["uuid"], uuid);
  EXPECT_EQ(version["Data"]["data"]["update_branch"], "custom");

  Admin("POST", "/rc", R"({"action":"play","id":4,"data":{"pid":12,"locale":"de_DE"},"encrypt_sid":"42"})");
  EXPECT_EQ(ReplyTo(4)["Data"]["success"], true);
  Admin("POST", "/rc", R"({"action":"restart","id":5})");
  EXPECT_EQ(ReplyTo(5)["Data"]["error"]["message"], "unknown method");
  Admin("POST", "/ws/push", R"({"path":"/ws","text":"{\"action\":\"receivedData\",\"from\":0,\"data\":{\"action\":\"pause\",\"id\":6,\"data\":{\"pid\":12}}}"})");
  EXPECT_EQ(ReplyTo(6)["Data"]["success"], true);
  Admin("POST", "/ws/push", R"({"path":"/ws","base64":"AAEC"})");
  Admin("POST", "/rc", R"({"action":"get_version","id":7})");
  EXPECT_EQ(ReplyTo(7)["Data"]["id"], 7);  // still up after the binary frame

  // Telemetry has its own link.
  EXPECT_TRUE(Eventually([&] { return Sessions("/metrics") == 1; }));

  // A server that stops pinging is dropped.
  Admin("POST", "/ws/ping", R"({"path":"/ws","interval_ms":0})");
  EXPECT_TRUE(Eventually([&] { return Output().find("Ping wait timeout exceeded") != std::string::npos; }));

  StopAgent(SIGTERM);
  EXPECT_EQ(WaitExit(), 0);
  const std::string out = Output();
  for (const std::string& secret : {access, refresh}) {
    EXPECT_EQ(out.find(secret), std::string::npos) << "secret in the log";
    for (const auto& m : Admin("GET", "/telemetry")["messages"]) EXPECT_EQ(m.dump().find(secret), std::string::npos);
  }

  // The next start keeps the identity; "fatal" from the service ends the agent
  // with exit code 0.
  Admin("POST", "/auth", R"({"fail":{"method":"auth","message":"fatal","times":-1}})");
  Start();
  EXPECT_EQ(WaitExit(), 0) << Output();
  const Json again = Admin("GET", "/auth");
  EXPECT_EQ(again["calls"].back()["params"]["uuid"], uuid);
  EXPECT_EQ(again["calls"].back()["params"]["first"], true);
  EXPECT_NE(Output().find("Auth acquire fail: fatal"), std::string::npos);
}

}  // namespace
