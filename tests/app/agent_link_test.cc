// The agent as a real process against the reference service: its identity,
// the remote-control link, telemetry, and what never reaches its log.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "child_process.h"
#include "devservice/launcher/launcher.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;
constexpr auto kEventually = 60s;

using nubrix::platform::testing::ReadWholeFile;

class AgentLink : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(box_.Create("/tmp/nbx-link-XXXXXX", NUBRIX_AGENT_BINARY));
    root_ = box_.root();
    binary_ = box_.binary();
    ASSERT_FALSE(svc_.Start(NUBRIX_DEVSERVICE_BINARY, {"--data-dir", (root_ / "svc").string(), "--ws-ping-ms", "300"}));
    ASSERT_TRUE(box_.WriteEndpoints("127.0.0.1:" + std::to_string(svc_.https_port())));
  }
  void TearDown() override {
    StopAgent(SIGKILL);
    svc_.Stop();
  }

  void Start(const std::vector<std::string>& extra = {}) {
    // The reference service's certificate only, so no other authority is
    // trusted.
    const std::vector<std::string> env =
        box_.Env({"SSL_CERT_FILE=" + svc_.ca_file(), "SSL_CERT_DIR=" + (root_ / "cache").string(),
                  "NUBRIX_PING_WAIT_MS=2000"});
    std::vector<std::string> argv = {binary_.string(), "-silent", "-update", "off", "-branch", "custom"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    pid_ = nubrix::platform::testing::SpawnChild(argv, env, {root_ / "stdout", root_ / "stderr", /*append=*/true});
    ASSERT_GT(pid_, 0);
  }
  // The exit code (128 + the signal when one ended it), or -1 if the agent
  // did not end in time.
  int WaitExit() {
    if (pid_ <= 0) return -1;
    std::optional<int> code = nubrix::platform::testing::WaitChild(pid_, kEventually);
    if (!code) return -1;
    pid_ = -1;
    return *code;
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
  std::string Output() { return ReadWholeFile(root_ / "stdout") + ReadWholeFile(root_ / "bin" / "nubrix-agent.log"); }

  nubrix::devservice::Launcher svc_;
  nubrix::platform::testing::AgentSandbox box_;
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
    const auto telemetry = Admin("GET", "/telemetry");
    for (const auto& m : telemetry["messages"]) EXPECT_EQ(m.dump().find(secret), std::string::npos);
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

// A link clicked while no agent ran starts the first agent with it: the
// link is checked once the service knows the PC, and the player is told by
// the account's name.
TEST_F(AgentLink, ALinkTheFirstAgentIsStartedWithIsCarriedOutOnceAuthorised) {
  Admin("POST", "/auth", R"({"accounts":[{"uid":1001,"user_name":"Player One","confirm":false}]})");
  const std::string token = "5a" + std::string(62, '7');
  Start({"-uri", "nubrix:link:1001:" + token});
  ASSERT_TRUE(Eventually([&] {
    const Json state = Admin("GET", "/auth");
    const std::string uuid = state["last_uuid"].is_string() ? state["last_uuid"].get<std::string>() : "";
    return !uuid.empty() && state["linked"].contains(uuid) && !state["linked"][uuid].empty();
  })) << Output();
  const Json calls = Admin("GET", "/auth")["calls"];
  int checks = 0;
  for (const auto& c : calls) {
    if (c["method"] != "check_link_account") continue;
    ++checks;
    EXPECT_EQ(c["params"]["uid"], 1001);
    EXPECT_EQ(c["params"]["token"], token);
  }
  EXPECT_EQ(checks, 1);
  EXPECT_TRUE(Eventually([&] {
    return Output().find("Notify: Account \"Player One\" may now run games on this computer") != std::string::npos;
  })) << Output();
  StopAgent(SIGTERM);
  EXPECT_EQ(WaitExit(), 0);
  EXPECT_EQ(Output().find(token), std::string::npos) << "the link's token in the log";
}

}  // namespace
