// The toolkit against the local reference service (nubrix-devservice) and
// real helper programs on loopback: dnsmasq for the UDP resolvers and
// tinyproxy for the proxy.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "child_process.h"
#include "devservice/launcher/launcher.h"
#include "log_capture.h"
#include "net/dial.h"
#include "net/http_client.h"
#include "net/jsonrpc.h"
#include "net/websocket.h"
#include "net_test_util.h"
#include "test_pki.h"
#include "test_server.h"

namespace nubrix::net {
namespace {

using namespace std::chrono_literals;
using devservice::Launcher;
using testing::ChildProcess;
using testing::FixedEnv;

std::string TempDir(const std::string& name) { return testing::MakeScratchDir("nubrix-net-" + name); }

std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
  return s;
}

// One reference service for the whole suite; its CA is the only root.
class ServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    files_ = TempDir("files");
    std::ofstream(files_ + "/blob.bin", std::ios::binary) << Pattern(3 << 20);
    svc_ = new Launcher();
    Error err = svc_->Start(NUBRIX_DEVSERVICE_BINARY,
                            {"--data-dir", TempDir("svc"), "--static", "/files/=" + files_, "--rpc", "/api"});
    ASSERT_FALSE(err) << err.Text();
    testing::SetEnvVar("SSL_CERT_FILE", svc_->ca_file());
    testing::SetEnvVar("SSL_CERT_DIR", testing::TestPki::Get().empty_dir);
  }
  static void TearDownTestSuite() {
    delete svc_;
    svc_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(svc_, nullptr);
    ASSERT_FALSE(svc_->Admin("POST", "/reset").err);
  }

  static std::string Url(const std::string& path, const std::string& host = "127.0.0.1") {
    return "https://" + host + ":" + std::to_string(svc_->https_port()) + path;
  }
  static std::unique_ptr<HttpClient> Client(std::chrono::milliseconds idle = 60s) {
    return testing::LoopbackClient(idle);
  }

  static Launcher* svc_;
  static std::string files_;
};
Launcher* ServiceTest::svc_ = nullptr;
std::string ServiceTest::files_;

// The service's own certificate is accepted by address and by name; one
// from another CA, or for another name, is refused.
TEST_F(ServiceTest, TrustsOnlyTheRightCertificate) {
  auto client = Client();
  for (const char* host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    auto [resp, err] = client->Get(Url("/files/blob.bin", host), {});
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(resp.status, 200);
  }
  struct Case {
    const char* name;
    std::vector<std::string> args;
  } cases[] = {
      {"another CA", {"--data-dir", TempDir("other-ca")}},
      {"another name", {"--data-dir", TempDir("other-name"), "--cert-name", "other.example"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Launcher other;
    ASSERT_FALSE(other.Start(NUBRIX_DEVSERVICE_BINARY, c.args));
    auto [resp, err] = client->Get("https://127.0.0.1:" + std::to_string(other.https_port()) + "/", {});
    ASSERT_TRUE(err);
    EXPECT_NE(err.Text().find("tls: failed to verify certificate"), std::string::npos) << err.Text();
  }
}

// The content pipeline's use: one range request, read chunk by chunk.
TEST_F(ServiceTest, RangeRequestsStreamExactly) {
  const std::string blob = Pattern(3 << 20);
  auto client = Client();
  struct Case {
    std::string range;
    int status;
    std::string want;
  } cases[] = {
      {"bytes=0-99", 206, blob.substr(0, 100)},
      {"bytes=1000000-2999999", 206, blob.substr(1000000, 2000000)},
      {"bytes=-10", 206, blob.substr(blob.size() - 10)},
      {"", 200, blob},
      {"bytes=" + std::to_string(blob.size()) + "-", 416, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    HttpRequest req;
    req.url = Url("/files/blob.bin");
    if (!c.range.empty()) req.headers = {{"Range", c.range}};
    auto [resp, err] = client->Do(req, {});
    ASSERT_FALSE(err) << err.Text();
    ASSERT_EQ(resp.status, c.status);
    if (c.status == 416) continue;
    ASSERT_EQ(resp.content_length, static_cast<int64_t>(c.want.size()));
    std::string got(c.want.size(), '\0');
    const size_t kChunk = 65536 + 17;
    for (size_t off = 0; off < got.size(); off += kChunk) {
      size_t n = std::min(kChunk, got.size() - off);
      ASSERT_FALSE(resp.body->ReadFull({reinterpret_cast<uint8_t*>(got.data()) + off, n}));
    }
    uint8_t extra;
    EXPECT_EQ(resp.body->Read({&extra, 1}).value, 0u);
    EXPECT_TRUE(got == c.want);
  }
}

// A download cancelled mid-body returns at once; a stalled one is given up
// after the idle limit.
TEST_F(ServiceTest, CancelAndStallMidBody) {
  ASSERT_FALSE(svc_->Admin("POST", "/knobs", R"({"prefix":"/files/","stall":true})").err);
  auto [k, kerr] = svc_->Admin("GET", "/knobs");
  auto client = Client(400ms);
  {
    std::stop_source stop;
    auto [resp, err] = client->Get(Url("/files/blob.bin"), stop.get_token());
    ASSERT_FALSE(err) << err.Text() << " knobs " << k.body;
    std::chrono::steady_clock::time_point stopped_at;
    std::jthread canceller([&] {
      std::this_thread::sleep_for(150ms);
      stopped_at = std::chrono::steady_clock::now();
      stop.request_stop();
    });
    std::vector<uint8_t> buf(1 << 20);
    Error rerr = resp.body->ReadFull(buf);
    auto returned = std::chrono::steady_clock::now();
    canceller.join();
    ASSERT_TRUE(rerr.Is<CancelError>()) << rerr.Text();
    EXPECT_LT(returned - stopped_at, 100ms);
  }
  {
    auto [resp, err] = client->Get(Url("/files/blob.bin"), {});
    ASSERT_FALSE(err) << err.Text();
    auto start = std::chrono::steady_clock::now();
    auto [body, rerr] = resp.body->ReadAll();
    ASSERT_TRUE(rerr);
    EXPECT_NE(rerr.Text().find("i/o timeout"), std::string::npos) << rerr.Text();
    EXPECT_GE(std::chrono::steady_clock::now() - start, 400ms);
  }
}

// A body that trickles in is cut like a dropped connection once a window
// of waiting brings less than the minimum rate; a fast body, or a reader
// that pauses between reads, is never cut.
TEST_F(ServiceTest, SlowBodiesAreCut) {
  HttpClientOptions opts;
  opts.dial = testing::LoopbackDial();
  opts.env = FixedEnv({});
  opts.min_rate = 1024;
  opts.min_rate_window = 300ms;
  auto client = NewHttpClient(opts);
  const std::string blob = Pattern(3 << 20);

  ASSERT_FALSE(svc_->Admin("POST", "/knobs", R"({"prefix":"/files/","trickle_ms":50,"trickle_after":1000,"times":1})")
                   .err);
  {
    auto [resp, err] = client->Get(Url("/files/blob.bin"), {});
    ASSERT_FALSE(err) << err.Text();
    auto start = std::chrono::steady_clock::now();
    auto [body, rerr] = resp.body->ReadAll();
    ASSERT_TRUE(rerr);
    EXPECT_FALSE(rerr.Is<CancelError>());
    EXPECT_NE(rerr.Text().find("transfer too slow (under 1024 bytes/s for 300ms)"), std::string::npos) << rerr.Text();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    // The service sees the client go away.
    auto [log, lerr] = svc_->Admin("GET", "/log?prefix=/files/&wait_ms=3000");
    ASSERT_FALSE(lerr);
    const nlohmann::json entries = nlohmann::json::parse(log.body)["requests"];
    ASSERT_EQ(entries.size(), 1u) << log.body;
    EXPECT_TRUE(entries[0]["done"].get<bool>()) << log.body;
  }
  {
    // Reads with pauses longer than the window between them.
    auto [resp, err] = client->Get(Url("/files/blob.bin"), {});
    ASSERT_FALSE(err) << err.Text();
    std::string got(blob.size(), '\0');
    size_t off = 0;
    for (int i = 0; i < 3; ++i, off += 65536) {
      ASSERT_FALSE(resp.body->ReadFull({reinterpret_cast<uint8_t*>(got.data()) + off, 65536}));
      std::this_thread::sleep_for(400ms);
    }
    ASSERT_FALSE(resp.body->ReadFull({reinterpret_cast<uint8_t*>(got.data()) + off, got.size() - off}));
    EXPECT_TRUE(got == blob);
  }
}

// What arrived over TLS is never fetched again in the clear; other
// redirects are still followed.
TEST_F(ServiceTest, NeverFollowsARedirectFromHttpsToHttp) {
  testing::TestServer plain([](const testing::TestRequest&, testing::TestConn& conn) {
    conn.Write(testing::Reply(200, "in the clear"));
  });
  struct Case {
    std::string location;
    bool ok;
  } cases[] = {
      {plain.Url("/blob.bin"), false},
      {"HTTP://127.0.0.1:" + std::to_string(plain.port()) + "/blob.bin", false},
      {"/files/blob.bin", true},
      {Url("/files/blob.bin", "localhost"), true},
  };
  auto client = Client();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    nlohmann::json knob = {{"prefix", "/moved/"}, {"redirect", c.location}, {"status", 301}};
    ASSERT_FALSE(svc_->Admin("POST", "/knobs", knob.dump()).err);
    auto [resp, err] = client->Get(Url("/moved/blob.bin"), {});
    if (c.ok) {
      ASSERT_FALSE(err) << err.Text();
      EXPECT_EQ(resp.status, 200);
      EXPECT_EQ(resp.content_length, 3 << 20);
    } else {
      ASSERT_TRUE(err);
      EXPECT_NE(err.Text().find("refused redirect from https to http"), std::string::npos) << err.Text();
    }
  }
  EXPECT_EQ(plain.requests(), 0);
}

// The service's scripted JSON-RPC answers, through the shared client.
TEST_F(ServiceTest, JsonRpcAnswers) {
  HttpClientOptions opts;
  opts.dial = testing::LoopbackDial();
  opts.env = FixedEnv({});
  InitHttpClient(std::move(opts));
  ASSERT_FALSE(svc_->Admin("POST", "/rpc",
                           R"([{"method":"auth","status":500,"error":{"code":-1,"message":"wrong_token"}},
                               {"method":"page","status":502,"body":"<html>Bad gateway</html>"},
                               {"method":"both","result":{"a":1},"error":{"code":2,"message":"failed"}},
                               {"method":"nullerr","result":{"a":1},"error":null},
                               {"method":"empty"}])")
                   .err);
  auto [r1, e1] = tools::CallJsonRpc(Url("/api"), "auth", nlohmann::json::object());
  ASSERT_TRUE(e1.Is<tools::JsonRpcError>()) << e1.Text();
  EXPECT_EQ(e1.Text(), "wrong_token");
  auto [r2, e2] = tools::CallJsonRpc(Url("/api"), "page", nlohmann::json::object());
  ASSERT_TRUE(e2);
  EXPECT_FALSE(e2.Is<tools::JsonRpcError>());
  auto [r3, e3] = tools::CallJsonRpc(Url("/api"), "both", nlohmann::json::object());
  EXPECT_EQ(e3.Text(), "failed");
  auto [r4, e4] = tools::CallJsonRpc(Url("/api"), "nullerr", nlohmann::json::object());
  EXPECT_FALSE(e4) << e4.Text();
  EXPECT_EQ(r4, R"({"a":1})");
  auto [r5, e5] = tools::CallJsonRpc(Url("/api"), "empty", nlohmann::json::object());
  EXPECT_FALSE(e5) << e5.Text();
  EXPECT_EQ(r5, "");
}

// The resolver fall-back against real servers: DoH at the reference
// service, the UDP resolvers at a dnsmasq, the system resolver pointed at a
// dead port.
class ResolverFallbackTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    dns_port_ = testing::FreePort(true);
    std::string log = TempDir("dnsmasq") + "/dnsmasq.log";
    bool started = dnsmasq_.Start({"/usr/sbin/dnsmasq", "--no-daemon", "--port=" + std::to_string(dns_port_),
                                   "--listen-address=127.0.0.1", "--bind-interfaces", "--no-resolv", "--no-hosts",
                                   "--conf-file=/dev/null", "--pid-file=", "--address=/cdn.nubrix.test/127.0.0.1",
                                   "--address=/api.nubrix.test/127.0.0.2"},
                                  log);
    ResolverOptions probe{{"127.0.0.1:" + std::to_string(dns_port_)}, 500ms, 1};
    bool ready = false;
    for (int i = 0; started && i < 50 && !ready; ++i) {
      ready = !LookupIpv4("cdn.nubrix.test", probe, {}).err;
      if (!ready) std::this_thread::sleep_for(100ms);
    }
    if (!ready) GTEST_SKIP() << "dnsmasq could not start: " << testing::ReadFile(log);
    // The target every name leads to.
    target_port_ = svc_->https_port();
    clock_ = std::make_shared<FakeClock>();
    settings_.doh_host = "localhost";
    settings_.doh_ip = "127.0.0.1";
    settings_.doh_port = std::to_string(svc_->https_port());
    settings_.default_servers = {"127.0.0.1:" + std::to_string(testing::FreePort(true))};
    settings_.yandex_server = "127.0.0.1:" + std::to_string(dns_port_);
    settings_.google_server = settings_.yandex_server;
    settings_.dns_timeout = 1s;
    settings_.clock = clock_;
  }

  int DohRequests() {
    auto [reply, err] = svc_->Admin("GET", "/log?prefix=/resolve");
    const nlohmann::json log = nlohmann::json::parse(reply.body);
    return static_cast<int>(log["requests"].size());
  }

  ChildProcess dnsmasq_;
  int dns_port_ = 0;
  int target_port_ = 0;
  std::shared_ptr<FakeClock> clock_;
  DialSettings settings_;
  testing::LogCapture log_;
};

TEST_F(ResolverFallbackTest, DohFirstThenTheNextResolvers) {
  ASSERT_FALSE(svc_->Admin("POST", "/doh", R"({"name":"api.nubrix.test","ip":"127.0.0.1","ttl":60})").err);
  FallbackDialer dialer(settings_);
  std::string api = "api.nubrix.test:" + std::to_string(target_port_);

  auto [c1, e1] = dialer.Dial("tcp", api, {});
  ASSERT_FALSE(e1) << e1.Text();
  EXPECT_TRUE(log_.Contains("[DEBUG] Connected " + api + " -> 127.0.0.1:" + std::to_string(target_port_) +
                            " (resolver:doh)"));
  EXPECT_EQ(DohRequests(), 1);

  // Cached for the TTL, asked again after it.
  auto [c2, e2] = dialer.Dial("tcp", api, {});
  ASSERT_FALSE(e2) << e2.Text();
  EXPECT_EQ(DohRequests(), 1);
  clock_->Advance(61s);
  auto [c3, e3] = dialer.Dial("tcp", api, {});
  ASSERT_FALSE(e3) << e3.Text();
  EXPECT_EQ(DohRequests(), 2);

  // A name the DoH service does not know: "doh empty response", then the
  // dead system resolver, then dnsmasq.
  log_.Clear();
  std::string cdn = "cdn.nubrix.test:" + std::to_string(target_port_);
  auto [c4, e4] = dialer.Dial("tcp", cdn, {});
  ASSERT_FALSE(e4) << e4.Text();
  auto lines = log_.Lines();
  ASSERT_EQ(lines.size(), 4u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0], "[DEBUG] Dial tcp4 " + cdn);
  EXPECT_EQ(lines[1], "[ERROR] Lookup error: dial tcp4: doh empty response (by:doh)");
  EXPECT_EQ(lines[2].rfind("[ERROR] Lookup error: dial tcp4: lookup cdn.nubrix.test: ", 0), 0u) << lines[2];
  EXPECT_NE(lines[2].find("(by:default)"), std::string::npos) << lines[2];
  EXPECT_EQ(lines[3], "[DEBUG] Connected " + cdn + " -> 127.0.0.1:" + std::to_string(target_port_) +
                          " (resolver:yandex)");

  // A malformed address fails in the DoH entry with "wrong address".
  log_.Clear();
  auto [c5, e5] = dialer.Dial("tcp", "[::1]:80", {});
  ASSERT_TRUE(e5);
  EXPECT_TRUE(log_.Contains("[ERROR] Lookup error: dial tcp4: wrong address (by:doh)"));
}

TEST_F(ResolverFallbackTest, ThreeDohFailuresRestIt) {
  FallbackDialer dialer(settings_);
  std::string cdn = "cdn.nubrix.test:" + std::to_string(target_port_);
  for (int i = 0; i < 3; ++i) {
    auto [c, e] = dialer.Dial("tcp", cdn, {});
    ASSERT_FALSE(e) << e.Text();
  }
  EXPECT_EQ(DohRequests(), 3);
  EXPECT_FALSE(dialer.entry(0).Available());
  clock_->Advance(119s);
  auto [c4, e4] = dialer.Dial("tcp", cdn, {});
  ASSERT_FALSE(e4) << e4.Text();
  EXPECT_EQ(DohRequests(), 3);  // resting: not asked
  clock_->Advance(1s);
  auto [c5, e5] = dialer.Dial("tcp", cdn, {});
  ASSERT_FALSE(e5) << e5.Text();
  EXPECT_EQ(DohRequests(), 4);
}

// WebSocket links to the service: messages both ways, pings, close frames.
TEST_F(ServiceTest, WebSocketLink) {
  WebsocketDialerOptions opts;
  opts.dial = testing::LoopbackDial();
  opts.env = FixedEnv({});
  auto dialer = NewWebsocketDialer(opts);
  auto [conn, err] = dialer->Dial("wss://localhost:" + std::to_string(svc_->https_port()) + "/ws", {}, {});
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(conn->HandshakeResponse().status, 101);

  std::atomic<int> pings{0};
  conn->SetPingHandler([&](std::string_view) { ++pings; });
  ASSERT_FALSE(svc_->Admin("POST", "/ws/push", R"({"path":"/ws","text":"{\"cmd\":\"hello\"}"})").err);
  ASSERT_FALSE(svc_->Admin("POST", "/ws/push", R"({"path":"/ws","base64":"AAEC"})").err);
  ASSERT_FALSE(svc_->Admin("POST", "/ws/ping", R"({"path":"/ws","interval_ms":50})").err);
  auto [m1, r1] = conn->ReadMessage();
  ASSERT_FALSE(r1) << r1.Text();
  EXPECT_EQ(m1.type, WsMessageType::kText);
  EXPECT_EQ(m1.data, R"({"cmd":"hello"})");
  auto [m2, r2] = conn->ReadMessage();
  ASSERT_FALSE(r2) << r2.Text();
  EXPECT_EQ(m2.type, WsMessageType::kBinary);
  EXPECT_EQ(m2.data, std::string("\0\1\2", 3));

  // A writer thread and the reader's pongs share the link.
  std::jthread writer([&] {
    for (int i = 0; i < 20; ++i) EXPECT_FALSE(conn->WriteMessage(WsMessageType::kText, "msg" + std::to_string(i)));
  });
  ASSERT_FALSE(svc_->Admin("POST", "/ws/push", R"({"path":"/ws","text":"after pings"})").err);
  // Keep reading while pings arrive.
  std::jthread pusher([&] {
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(svc_->Admin("POST", "/ws/push", R"({"path":"/ws","text":"last"})").err);
  });
  auto [m3, r3] = conn->ReadMessage();
  ASSERT_FALSE(r3) << r3.Text();
  auto [m4, r4] = conn->ReadMessage();
  ASSERT_FALSE(r4) << r4.Text();
  EXPECT_EQ(m4.data, "last");
  writer.join();
  EXPECT_GT(pings.load(), 0);
  EXPECT_FALSE(conn->WriteMessage(WsMessageType::kBinary, std::string("\x01\x02", 2)));
  EXPECT_FALSE(conn->WriteClose(1000, ""));
  conn->Close();

  // What the service received: our 20 texts in order, the binary, pongs
  // and the close 1000.
  std::vector<std::string> texts;
  std::string last_reply;
  bool binary = false, pong = false, close1000 = false;
  for (int attempt = 0; attempt < 50 && !close1000; ++attempt) {
    texts.clear();
    auto [reply, rerr] = svc_->Admin("GET", "/ws/received?path=/ws&after=0");
    ASSERT_FALSE(rerr);
    last_reply = reply.body;
    const nlohmann::json received = nlohmann::json::parse(reply.body)["received"];
    for (const auto& f : received) {
      std::string kind = f.value("kind", "");
      if (kind == "text") texts.push_back(f.value("data", ""));
      if (kind == "binary") binary = true;
      if (kind == "pong") pong = true;
      if (kind == "close") close1000 = f.dump().find("1000") != std::string::npos;
    }
    if (!close1000) std::this_thread::sleep_for(100ms);
  }
  ASSERT_EQ(texts.size(), 20u) << last_reply;
  for (int i = 0; i < 20; ++i) EXPECT_EQ(texts[i], "msg" + std::to_string(i));
  EXPECT_TRUE(binary);
  EXPECT_TRUE(pong);
  EXPECT_TRUE(close1000);
}

TEST_F(ServiceTest, WebSocketServerCloseEndsReading) {
  auto dialer = NewWebsocketDialer({.tls = nullptr, .dial = testing::LoopbackDial(), .env = FixedEnv({})});
  auto [conn, err] = dialer->Dial("wss://127.0.0.1:" + std::to_string(svc_->https_port()) + "/ws", {}, {});
  ASSERT_FALSE(err) << err.Text();
  ASSERT_FALSE(svc_->Admin("POST", "/ws/close", R"({"path":"/ws"})").err);
  auto [m, rerr] = conn->ReadMessage();
  ASSERT_TRUE(rerr.Is<WsCloseError>()) << rerr.Text();
  EXPECT_EQ(rerr.As<WsCloseError>()->code, 1000);

  // Refused upgrades carry the server's answer.
  auto [bad, berr] = dialer->Dial("wss://127.0.0.1:" + std::to_string(svc_->https_port()) + "/nowhere", {}, {});
  ASSERT_TRUE(berr.Is<WsHandshakeResponse>()) << berr.Text();
  EXPECT_EQ(berr.Text(), "websocket: bad handshake");
  EXPECT_EQ(berr.As<WsHandshakeResponse>()->status, 404);
}

// A dial gives way to its token at every step, and gives up at the
// handshake limit when the server never upgrades.
TEST_F(ServiceTest, WebSocketDialFollowsTokenAndLimit) {
  testing::TestServer silent([](const testing::TestRequest&, testing::TestConn& conn) { conn.Stall(); });
  ASSERT_FALSE(svc_->Admin("POST", "/knobs", R"({"prefix":"/ws","delay_ms":20000})").err);
  std::string slow_upgrade = "wss://127.0.0.1:" + std::to_string(svc_->https_port()) + "/ws";
  std::string no_tls_answer = "wss://127.0.0.1:" + std::to_string(silent.port()) + "/ws";
  for (const std::string& url : {slow_upgrade, no_tls_answer}) {
    SCOPED_TRACE(url);
    auto dialer = NewWebsocketDialer({.tls = nullptr, .dial = testing::LoopbackDial(), .env = FixedEnv({})});
    std::stop_source stop;
    std::chrono::steady_clock::time_point stopped_at;
    std::jthread canceller([&] {
      std::this_thread::sleep_for(200ms);
      stopped_at = std::chrono::steady_clock::now();
      stop.request_stop();
    });
    auto [conn, err] = dialer->Dial(url, {}, stop.get_token());
    auto returned = std::chrono::steady_clock::now();
    canceller.join();
    ASSERT_TRUE(err.Is<CancelError>()) << err.Text();
    EXPECT_LT(returned - stopped_at, 100ms);

    auto limited = NewWebsocketDialer({.tls = nullptr,
                                       .dial = testing::LoopbackDial(),
                                       .env = FixedEnv({}),
                                       .handshake_timeout = std::chrono::milliseconds(300)});
    auto [conn2, err2] = limited->Dial(url, {}, {});
    EXPECT_EQ(err2.Text(), "websocket: handshake timeout");
  }
}

// A message above the read limit ends reading with a clear error instead
// of growing memory without bound; smaller ones pass.
TEST_F(ServiceTest, WebSocketReadLimit) {
  auto dialer = NewWebsocketDialer({.tls = nullptr, .dial = testing::LoopbackDial(), .env = FixedEnv({}), .read_message_max = 4096});
  auto [conn, err] = dialer->Dial("wss://127.0.0.1:" + std::to_string(svc_->https_port()) + "/ws", {}, {});
  ASSERT_FALSE(err) << err.Text();
  nlohmann::json small = {{"path", "/ws"}, {"text", std::string(4096, 'a')}};
  nlohmann::json big = {{"path", "/ws"}, {"text", std::string(4097, 'b')}};
  ASSERT_FALSE(svc_->Admin("POST", "/ws/push", small.dump()).err);
  ASSERT_FALSE(svc_->Admin("POST", "/ws/push", big.dump()).err);
  auto [m1, r1] = conn->ReadMessage();
  ASSERT_FALSE(r1) << r1.Text();
  EXPECT_EQ(m1.data.size(), 4096u);
  auto [m2, r2] = conn->ReadMessage();
  EXPECT_EQ(r2.Text(), "websocket: read limit exceeded");
  // The rest of the oversized message never comes back as a message.
  ASSERT_FALSE(svc_->Admin("POST", "/ws/push", small.dump()).err);
  EXPECT_EQ(conn->ReadMessage().err.Text(), "websocket: read limit exceeded");
}

// Through a real proxy: HTTPS and wss go through CONNECT; NO_PROXY
// bypasses it.
class ProxyTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    proxy_port_ = testing::FreePort();
    std::string dir = TempDir("tinyproxy");
    log_path_ = dir + "/tinyproxy.log";
    // Binary: tinyproxy reads "\r\n" as a syntax error.
    std::ofstream(dir + "/tinyproxy.conf", std::ios::binary) << "Port " << proxy_port_ << "\nListen 127.0.0.1\nAllow 127.0.0.1\n"
                                           << "MaxClients 20\nTimeout 30\nLogLevel Connect\nLogFile \""
                                           << testing::HelperPath(log_path_) << "\"\n";
    bool started = proxy_.Start({"/usr/bin/tinyproxy", "-d", "-c", dir + "/tinyproxy.conf"}, dir + "/stdout.log");
    if (!started || !testing::WaitForTcpPort(proxy_port_)) {
      GTEST_SKIP() << "tinyproxy could not start: " << testing::ReadFile(log_path_)
                   << testing::ReadFile(dir + "/stdout.log");
    }
  }
  int Tunnels() {
    std::string log = testing::ReadFile(log_path_);
    int n = 0;
    for (size_t pos = 0; (pos = log.find("CONNECT 127.0.0.1:", pos)) != std::string::npos; ++pos) ++n;
    return n;
  }
  std::string ProxyUrl() { return "http://127.0.0.1:" + std::to_string(proxy_port_); }

  ChildProcess proxy_;
  int proxy_port_ = 0;
  std::string log_path_;
};

TEST_F(ProxyTest, HttpsAndWssTunnelThroughTheProxy) {
  HttpClientOptions opts;
  opts.dial = testing::LoopbackDial();
  opts.env = FixedEnv({{"HTTPS_PROXY", ProxyUrl()}});
  auto client = NewHttpClient(opts);
  auto [resp, err] = client->Get(Url("/files/blob.bin"), {});
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(resp.body->ReadAll().value.size(), 3u << 20);
  EXPECT_EQ(Tunnels(), 1);

  auto dialer = NewWebsocketDialer({.tls = nullptr, .dial = testing::LoopbackDial(), .env = FixedEnv({{"https_proxy", ProxyUrl()}})});
  auto [conn, werr] = dialer->Dial("wss://127.0.0.1:" + std::to_string(svc_->https_port()) + "/ws", {}, {});
  ASSERT_FALSE(werr) << werr.Text();
  ASSERT_FALSE(svc_->Admin("POST", "/ws/push", R"({"path":"/ws","text":"via proxy"})").err);
  EXPECT_EQ(conn->ReadMessage().value.data, "via proxy");
  EXPECT_EQ(Tunnels(), 2);
}

TEST_F(ProxyTest, NoProxyBypasses) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    bool ok;
    int tunnels;
  } cases[] = {
      {"dead proxy", {{"HTTPS_PROXY", "http://127.0.0.1:1"}}, false, 0},
      {"dead proxy, bypassed", {{"HTTPS_PROXY", "http://127.0.0.1:1"}, {"NO_PROXY", "example.com, 127.0.0.1"}}, true, 0},
      {"bypass by CIDR", {{"HTTPS_PROXY", "http://127.0.0.1:1"}, {"no_proxy", "127.0.0.0/8"}}, true, 0},
      {"other names only", {{"HTTPS_PROXY", ProxyUrl()}, {"NO_PROXY", "localhost,.example.com"}}, true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int before = Tunnels();
    auto client = NewHttpClient({.tls = nullptr, .dial = testing::LoopbackDial(), .env = FixedEnv(c.env)});
    auto [resp, err] = client->Get(Url("/files/blob.bin"), {});
    EXPECT_EQ(!err, c.ok) << err.Text();
    if (err) {
      EXPECT_NE(err.Text().find("proxyconnect"), std::string::npos) << err.Text();
    }
    EXPECT_EQ(Tunnels() - before, c.tunnels);
  }
}

}  // namespace
}  // namespace nubrix::net
