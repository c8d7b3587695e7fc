#include "net/http_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "net/rate_limit.h"
#include "net_test_util.h"
#include "test_pki.h"
#include "test_server.h"

namespace nubrix::net {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackClient;
using testing::Reply;
using testing::TestConn;
using testing::TestPki;
using testing::TestRequest;
using testing::TestServer;

std::string Payload(size_t n) {
  std::string s(n, '\0');
  uint32_t x = 12345;
  for (auto& c : s) {
    x = x * 1103515245 + 12345;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

TestServer::Tls ServerTls() { return {TestPki::Get().server_pem, TestPki::Get().server_key}; }

class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::TrustTestCa(); }
};

// The certificate checks: a server is trusted only with a certificate from a
// trusted CA and for the name the client asked for.
TEST_F(HttpClientTest, VerifiesIssuerAndName) {
  const TestPki& pki = TestPki::Get();
  struct Case {
    const char* name;
    std::string cert, key;
    const char* host;
    bool ok;
  } cases[] = {
      {"trusted, by IP", pki.server_pem, pki.server_key, "127.0.0.1", true},
      {"trusted, by name", pki.server_pem, pki.server_key, "localhost", true},
      {"other CA", pki.foreign_pem, pki.foreign_key, "127.0.0.1", false},
      {"other name", pki.wrong_name_pem, pki.wrong_name_key, "localhost", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer server([](const TestRequest&, TestConn& conn) { conn.Write(Reply(200, "hello")); },
                      TestServer::Tls{c.cert, c.key});
    auto client = LoopbackClient();
    auto [resp, err] = client->Get("https://" + std::string(c.host) + ":" + std::to_string(server.port()) + "/x", {});
    if (c.ok) {
      ASSERT_FALSE(err) << err.Text();
      EXPECT_EQ(resp.status, 200);
      EXPECT_EQ(resp.body->ReadAll().value, "hello");
    } else {
      ASSERT_TRUE(err);
      EXPECT_NE(err.Text().find("tls: failed to verify certificate"), std::string::npos) << err.Text();
      EXPECT_EQ(server.requests(), 0);
    }
  }
}

// Extra roots from the configuration are trusted besides the system's.
TEST_F(HttpClientTest, TrustsExtraRootsOfTheConfiguration) {
  const TestPki& pki = TestPki::Get();
  TestServer server([](const TestRequest&, TestConn& conn) { conn.Write(Reply(200, "ok")); },
                    TestServer::Tls{pki.foreign_pem, pki.foreign_key});
  auto [cfg, cerr] = CreateTlsConfig({testing::ReadFile(pki.other_ca_pem)});
  ASSERT_FALSE(cerr) << cerr.Text();
  HttpClientOptions opts;
  opts.tls = cfg;
  opts.dial = testing::LoopbackDial();
  opts.env = testing::FixedEnv({});
  auto client = NewHttpClient(opts);
  auto [resp, err] = client->Get(server.Url("/"), {});
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(resp.status, 200);
}

// Whatever the framing, the body reads back byte for byte in odd-sized
// steps, and exactly N bytes when asked for N.
TEST_F(HttpClientTest, StreamsBodiesOfEveryFraming) {
  const std::string payload = Payload(3 << 20);
  struct Case {
    const char* name;
    std::function<void(TestConn&)> send;
    int64_t content_length;
  } cases[] = {
      {"content length", [&](TestConn& c) { c.Write(Reply(200, payload)); }, static_cast<int64_t>(payload.size())},
      {"chunked",
       [&](TestConn& c) {
         c.Write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
         for (size_t off = 0; off < payload.size(); off += 100000) {
           size_t n = std::min<size_t>(100000, payload.size() - off);
           char size[32];
           snprintf(size, sizeof size, "%zx\r\n", n);
           c.Write(size);
           c.Write(std::string_view(payload).substr(off, n));
           c.Write("\r\n");
         }
         c.Write("0\r\n\r\n");
       },
       -1},
      {"until close",
       [&](TestConn& c) {
         c.Write("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
         c.Write(payload);
       },
       -1},
  };
  for (bool tls : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (tls ? " over TLS" : ""));
      TestServer server([&](const TestRequest&, TestConn& conn) { c.send(conn); },
                        tls ? std::optional(ServerTls()) : std::nullopt);
      auto client = LoopbackClient();
      auto [resp, err] = client->Get(server.Url("/file"), {});
      ASSERT_FALSE(err) << err.Text();
      EXPECT_EQ(resp.content_length, c.content_length);
      std::string got;
      std::vector<uint8_t> buf(7919);
      // First exactly 1 MiB, then the rest in odd steps.
      std::vector<uint8_t> first(1 << 20);
      ASSERT_FALSE(resp.body->ReadFull(first));
      got.append(first.begin(), first.end());
      while (true) {
        auto [n, rerr] = resp.body->Read(buf);
        ASSERT_FALSE(rerr) << rerr.Text();
        if (n == 0) break;
        got.append(reinterpret_cast<char*>(buf.data()), n);
      }
      EXPECT_TRUE(got == payload) << "got " << got.size() << " bytes";
    }
  }
}

// A range request sends the header as given and reads the partial body; a
// body cut short is an error, not a short success.
TEST_F(HttpClientTest, RangeRequestAndTruncatedBody) {
  const std::string payload = Payload(1000);
  TestServer server(
      [&](const TestRequest& req, TestConn& conn) {
        if (req.target == "/cut") {
          conn.Write("HTTP/1.1 206 Partial\r\nContent-Length: 500\r\n\r\n");
          conn.Write(payload.substr(0, 200));
          return;
        }
        conn.Write(Reply(206, payload.substr(100, 50), "Content-Range: bytes 100-149/1000\r\n"));
      },
      ServerTls());
  auto client = LoopbackClient();
  HttpRequest req;
  req.url = server.Url("/file");
  req.headers = {{"Range", "bytes=100-149"}};
  auto [resp, err] = client->Do(req, {});
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(server.LastRequest().Header("range"), "bytes=100-149");
  EXPECT_EQ(resp.status, 206);
  EXPECT_EQ(resp.content_length, 50);
  EXPECT_EQ(resp.Header("content-range"), "bytes 100-149/1000");
  EXPECT_EQ(resp.body->ReadAll().value, payload.substr(100, 50));

  auto [cut, cerr] = client->Get(server.Url("/cut"), {});
  ASSERT_FALSE(cerr) << cerr.Text();
  std::vector<uint8_t> buf(500);
  Error e = cut.body->ReadFull(buf);
  ASSERT_TRUE(e);
  EXPECT_NE(e.Text().find("unexpected EOF"), std::string::npos) << e.Text();
}

// Redirects are followed as a Go client does: 301/302/303 become a GET
// without body, 307/308 repeat the request, and the eleventh stops.
// Interim 1xx answers before the final one are skipped.
TEST_F(HttpClientTest, FollowsRedirects) {
  TestServer server([](const TestRequest& req, TestConn& conn) {
    if (req.target.rfind("/loop/", 0) == 0) {
      int n = std::stoi(req.target.substr(6));
      conn.Write(Reply(302, "", "Location: /loop/" + std::to_string(n + 1) + "\r\n"));
    } else if (req.target == "/see-other") {
      conn.Write(Reply(303, "", "Location: final?a=1\r\n"));
    } else if (req.target == "/interim") {
      conn.Write("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </x>\r\n\r\n");
      conn.Write(Reply(200, "final"));
    } else if (req.target == "/temporary") {
      conn.Write(Reply(307, "", "Location: /final\r\n"));
    } else {
      conn.Write(Reply(200, req.method + " " + req.target + " " + req.body));
    }
  });
  auto client = LoopbackClient();
  struct Case {
    const char* path;
    const char* want;
  } cases[] = {
      {"/see-other", "GET /final?a=1 "},
      {"/temporary", "POST /final payload"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    HttpRequest req;
    req.method = "POST";
    req.url = server.Url(c.path);
    req.body = "payload";
    auto [resp, err] = client->Do(req, {});
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(resp.body->ReadAll().value, c.want);
  }
  auto [resp, err] = client->Get(server.Url("/loop/0"), {});
  ASSERT_TRUE(err);
  EXPECT_NE(err.Text().find("stopped after 10 redirects"), std::string::npos) << err.Text();
  EXPECT_EQ(server.requests(), 2 * 2 + 11);

  // Interim answers are skipped.
  auto [interim, ierr] = client->Get(server.Url("/interim"), {});
  ASSERT_FALSE(ierr) << ierr.Text();
  EXPECT_EQ(interim.status, 200);
  EXPECT_EQ(interim.body->ReadAll().value, "final");
}

// A stop from another thread ends a read blocked in the middle of a body
// at once, and a handshake with a server that never answers as well.
TEST_F(HttpClientTest, CancelReturnsPromptly) {
  TestServer body_server(
      [](const TestRequest&, TestConn& conn) {
        conn.Write("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n");
        conn.Write(std::string(1000, 'x'));
        conn.Stall();
      },
      ServerTls());
  TestServer silent_server([](const TestRequest&, TestConn& conn) { conn.Stall(); });

  auto client = LoopbackClient();
  {
    std::stop_source stop;
    auto [resp, err] = client->Get(body_server.Url("/"), stop.get_token());
    ASSERT_FALSE(err) << err.Text();
    std::vector<uint8_t> first(1000);
    ASSERT_FALSE(resp.body->ReadFull(first));
    std::chrono::steady_clock::time_point stopped_at;
    std::jthread canceller([&] {
      std::this_thread::sleep_for(200ms);
      stopped_at = std::chrono::steady_clock::now();
      stop.request_stop();
    });
    std::vector<uint8_t> buf(4096);
    auto r = resp.body->Read(buf);
    auto returned = std::chrono::steady_clock::now();
    canceller.join();
    ASSERT_TRUE(r.err.Is<CancelError>()) << r.err.Text();
    EXPECT_LT(returned - stopped_at, 100ms);
  }
  {
    std::stop_source stop;
    std::jthread canceller([&] {
      std::this_thread::sleep_for(200ms);
      stop.request_stop();
    });
    auto start = std::chrono::steady_clock::now();
    // A plain server that waits for a request head never answers the hello.
    auto [resp, err] = client->Get("https://127.0.0.1:" + std::to_string(silent_server.port()) + "/", stop.get_token());
    ASSERT_TRUE(err.Is<CancelError>()) << err.Text();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  }
}

// No byte for the idle limit: the read fails instead of hanging.
TEST_F(HttpClientTest, StalledServerHitsIdleLimit) {
  TestServer server(
      [](const TestRequest&, TestConn& conn) {
        conn.Write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789");
        conn.Stall();
      },
      ServerTls());
  auto client = LoopbackClient(300ms);
  auto [resp, err] = client->Get(server.Url("/"), {});
  ASSERT_FALSE(err) << err.Text();
  auto start = std::chrono::steady_clock::now();
  auto [all, rerr] = resp.body->ReadAll();
  auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(rerr);
  EXPECT_NE(rerr.Text().find("i/o timeout"), std::string::npos) << rerr.Text();
  EXPECT_GE(elapsed, 300ms);
  EXPECT_LT(elapsed, 10s);
}

TEST_F(HttpClientTest, TransportErrorsNameTheRequest) {
  auto client = LoopbackClient();
  auto [resp, err] = client->Get("http://127.0.0.1:1/x", {});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text().rfind("Get \"http://127.0.0.1:1/x\": dial tcp4 127.0.0.1:1: connect:", 0), 0u) << err.Text();
}

// Connections kept between requests: reused only after a response read to
// its end, never after "Connection: close", a body left unread or with
// keep-alive off; a kept connection the server has closed meanwhile is
// replaced without failing the request.
TEST_F(HttpClientTest, KeepAliveReusesOnlyCleanConnections) {
  const std::string body = Payload(100000);
  auto handler = [&](const TestRequest& req, TestConn& c) {
    std::string conn = req.target == "/close" ? "Connection: close\r\n" : "Connection: keep-alive\r\n";
    c.Write(Reply(200, body, conn));
  };
  auto read_all = [&](HttpClient& client, const std::string& url) {
    auto [resp, err] = client.Get(url, {});
    ASSERT_FALSE(err) << err.Text();
    auto [got, rerr] = resp.body->ReadAll();
    ASSERT_FALSE(rerr) << rerr.Text();
    EXPECT_EQ(got, body);
  };
  struct Case {
    const char* name;
    bool tls;
    std::vector<std::string> paths;  // "/half": read only part of the body
    bool keep_alive;
    int connections;
  } cases[] = {
      {"five requests, https", true, {"/a", "/b", "/c", "/d", "/e"}, true, 1},
      {"five requests, http", false, {"/a", "/b", "/c", "/d", "/e"}, true, 1},
      {"server says close", true, {"/a", "/close", "/b", "/c"}, true, 2},
      {"body left unread", true, {"/a", "/half", "/b"}, true, 2},
      {"keep-alive off", true, {"/a", "/b", "/c"}, false, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<TestServer::Tls> tls;
    if (c.tls) tls = ServerTls();
    TestServer server(handler, tls, /*keep_alive=*/true);
    HttpClientOptions opts;
    opts.dial = testing::LoopbackDial();
    opts.env = testing::FixedEnv({});
    opts.keep_alive = c.keep_alive;
    auto client = NewHttpClient(std::move(opts));
    std::string base = (c.tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(server.port());
    for (const std::string& p : c.paths) {
      if (p != "/half") {
        read_all(*client, base + p);
        continue;
      }
      auto [resp, err] = client->Get(base + p, {});
      ASSERT_FALSE(err) << err.Text();
      std::vector<uint8_t> part(1000);
      ASSERT_FALSE(resp.body->ReadFull(part));
    }
    EXPECT_EQ(server.requests(), static_cast<int>(c.paths.size()));
    EXPECT_EQ(server.connections(), c.connections);
    if (!c.keep_alive) {
      EXPECT_EQ(server.LastRequest().Header("connection"), "close");
    }
  }
  {
    SCOPED_TRACE("server closes after each answer without saying so");
    TestServer server([&](const TestRequest&, TestConn& c) { c.Write(Reply(200, body, "Connection: keep-alive\r\n")); },
                      ServerTls());
    auto client = LoopbackClient();
    for (int i = 0; i < 20; ++i) read_all(*client, server.Url("/x"));
    EXPECT_EQ(server.connections(), 20);
  }
  {
    SCOPED_TRACE("request's token stopped after its body was read");
    TestServer server(handler, ServerTls(), /*keep_alive=*/true);
    auto client = LoopbackClient();
    for (int i = 0; i < 3; ++i) {
      std::stop_source src;
      auto [resp, err] = client->Get(server.Url("/a"), src.get_token());
      ASSERT_FALSE(err) << err.Text();
      std::vector<uint8_t> all(body.size());
      ASSERT_FALSE(resp.body->ReadFull(all));
      src.request_stop();
    }
    EXPECT_EQ(server.connections(), 1);
  }
  {
    SCOPED_TRACE("idle connections closed on request");
    TestServer server(handler, ServerTls(), /*keep_alive=*/true);
    auto client = LoopbackClient();
    read_all(*client, server.Url("/a"));
    client->CloseIdleConnections();
    read_all(*client, server.Url("/b"));
    EXPECT_EQ(server.connections(), 2);
  }
}

// A kept TLS connection whose answer arrives in bulk: the headers alone,
// then the whole body (fixed or chunked) in one write, which the client
// receives in large pieces and must still cut at the answer's end. Bytes
// the server sends behind an answer, unasked, end up received ahead of the
// reader; such a connection is not reused, and the next request gets its
// own answer, not those bytes.
TEST_F(HttpClientTest, BulkAnswersOnAKeptConnection) {
  const std::string body = Payload(600000);
  const std::string kept = "Connection: keep-alive\r\n";
  auto fixed_head = [&] {
    std::string all = Reply(200, body, kept);
    return all.substr(0, all.size() - body.size());
  };
  auto chunked = [&] {
    std::string out;
    for (size_t at = 0; at < body.size(); at += 150000) {
      std::string part = body.substr(at, 150000);
      char size[32];
      std::snprintf(size, sizeof size, "%zx\r\n", part.size());
      out += size + part + "\r\n";
    }
    return out + "0\r\n\r\n";
  };
  const std::string stale = "HTTP/1.1 200 X\r\nContent-Length: 5\r\nConnection: keep-alive\r\n\r\nstale";
  struct Case {
    const char* name;
    std::function<void(TestConn&)> answer;
    int connections;  // for three requests
  } cases[] = {
      {"fixed length, body after the headers",
       [&](TestConn& c) {
         c.Write(fixed_head());
         std::this_thread::sleep_for(20ms);
         c.Write(body);
       },
       1},
      {"chunked, body after the headers",
       [&](TestConn& c) {
         c.Write("HTTP/1.1 200 X\r\nTransfer-Encoding: chunked\r\n" + kept + "\r\n");
         std::this_thread::sleep_for(20ms);
         c.Write(chunked());
       },
       1},
      {"unasked answer behind the body", [&](TestConn& c) { c.Write(Reply(200, body, kept) + stale); }, 3},
      {"unasked answer after a pause",
       [&](TestConn& c) {
         c.Write(fixed_head());
         std::this_thread::sleep_for(20ms);
         c.Write(body + stale);
       },
       3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer server([&](const TestRequest&, TestConn& conn) { c.answer(conn); }, ServerTls(), /*keep_alive=*/true);
    auto client = LoopbackClient();
    for (int i = 0; i < 3; ++i) {
      auto [resp, err] = client->Get(server.Url("/bulk"), {});
      ASSERT_FALSE(err) << err.Text();
      auto [got, rerr] = resp.body->ReadAll();
      ASSERT_FALSE(rerr) << rerr.Text();
      EXPECT_TRUE(got == body) << "request " << i << " read " << got.size() << " bytes";
    }
    EXPECT_EQ(server.requests(), 3);
    EXPECT_EQ(server.connections(), c.connections);
  }
}

// The cap as a body read meets it: on the bucket's own clock the reader
// never gets ahead of the rate by more than the bucket and the read in
// hand, and the whole body arrives once the clock has moved far enough.
TEST_F(HttpClientTest, BodyReadsDrawFromTheCap) {
  const std::string body = Payload(400000);
  TestServer server([&](const TestRequest&, TestConn& c) { c.Write(Reply(200, body)); }, ServerTls());
  FakeClock clock;
  RateLimiter bucket(clock);
  constexpr int64_t kRate = 100000;
  constexpr size_t kRead = 16 << 10;
  bucket.SetRate(kRate);
  HttpClientOptions opts;
  opts.dial = testing::LoopbackDial();
  opts.env = testing::FixedEnv({});
  opts.limiter = &bucket;
  auto client = NewHttpClient(std::move(opts));
  std::atomic<int64_t> got{0};
  std::atomic<bool> done{false};
  std::string received;
  std::jthread reader([&] {
    auto [resp, err] = client->Get(server.Url("/capped"), {});
    ASSERT_FALSE(err) << err.Text();
    std::vector<uint8_t> buf(kRead);
    for (;;) {
      auto [n, rerr] = resp.body->Read(buf);
      ASSERT_FALSE(rerr) << rerr.Text();
      if (n == 0) break;
      received.append(reinterpret_cast<const char*>(buf.data()), n);
      got += static_cast<int64_t>(n);
    }
    done = true;
  });
  const auto start = clock.Now();
  const auto give_up = std::chrono::steady_clock::now() + 30s;
  while (!done && std::chrono::steady_clock::now() < give_up) {
    if (clock.Sleepers() == 0) {  // reading from the socket, not held back
      std::this_thread::sleep_for(1ms);
      continue;
    }
    clock.Advance(20ms);
    auto elapsed = std::chrono::duration<double>(clock.Now() - start).count();
    ASSERT_LE(got.load(), static_cast<int64_t>(kRate * elapsed) + RateLimiter::kMinBurst + static_cast<int64_t>(kRead));
  }
  reader.join();
  ASSERT_TRUE(done);
  EXPECT_EQ(received, body);
  EXPECT_GE(std::chrono::duration<double>(clock.Now() - start).count(),
            static_cast<double>(body.size() - RateLimiter::kMinBurst - kRead) / kRate);
}

}  // namespace
}  // namespace nubrix::net
