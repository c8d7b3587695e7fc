/*
 * Runs a scripted HTTP server for tests on threads of its own. AcceptLoop polls the listener and
 * starts one worker per connection; the worker does the TLS handshake if there is a context,
 * parses each request through Conn, records it and lets the handler write the reply. mu_ protects
 * the last request and the lists, while the counters are atomic. Serve only shuts its socket down;
 * the destructor closes it after joining the workers, so the descriptor number cannot be reused
 * while open_ still lists it.
 */
#include "test_server.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

namespace nubrix::net::testing {
namespace {

class Conn : public TestConn {
 public:
  Conn(TestSocket sock, SSL* ssl, std::stop_token st) : sock_(sock), ssl_(ssl), st_(st) {}
  bool Write(std::string_view data) override {
    while (!data.empty()) {
      int n = ssl_ ? SSL_write(ssl_, data.data(), static_cast<int>(data.size()))
                   : static_cast<int>(SendSome(sock_, data.data(), data.size()));
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  void Stall() override {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    // The predicate is always false and nothing notifies, so only a stop request on st_ ends the
    // wait.
    cv.wait(lock, st_, [] { return false; });
  }
  // Reads until the head is complete, then the body by Content-Length.
  bool ReadRequest(TestRequest* req) {
    std::string data;
    size_t head_end;
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
      if (!ReadMore(&data)) return false;
    }
    std::string head = data.substr(0, head_end);
    // The last read may already have brought the start of the body, so these bytes count towards
    // Content-Length.
    std::string rest = data.substr(head_end + 4);
    size_t line_end = head.find("\r\n");
    std::string first = head.substr(0, line_end);
    // For "GET /a HTTP/1.1" the spaces are at 3 and 6, which gives the method "GET" and, from
    // position 4, the two characters of "/a".
    size_t sp1 = first.find(' '), sp2 = first.rfind(' ');
    req->method = first.substr(0, sp1);
    req->target = first.substr(sp1 + 1, sp2 - sp1 - 1);
    size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
    while (pos < head.size()) {
      size_t e = head.find("\r\n", pos);
      if (e == std::string::npos) e = head.size();
      std::string line = head.substr(pos, e - pos);
      size_t c = line.find(':');
      if (c != std::string::npos) {
        std::string name = line.substr(0, c);
        std::transform(name.begin(), name.end(), name.begin(), ::tolower);
        size_t v = line.find_first_not_of(' ', c + 1);
        req->headers[name] = v == std::string::npos ? "" : line.substr(v);
      }
      pos = e + 2;
    }
    size_t want = req->headers.count("content-length") ? std::stoul(req->headers["content-length"]) : 0;
    while (rest.size() < want) {
      if (!ReadMore(&rest)) return false;
    }
    req->body = rest.substr(0, want);
    return true;
  }

 private:
  bool ReadMore(std::string* out) {
    char buf[4096];
    int n = ssl_ ? SSL_read(ssl_, buf, sizeof buf) : static_cast<int>(RecvSome(sock_, buf, sizeof buf));
    if (n <= 0) return false;
    out->append(buf, static_cast<size_t>(n));
    return true;
  }
  TestSocket sock_;
  SSL* ssl_;
  std::stop_token st_;
};

}  // namespace

std::string Reply(int status, std::string_view body, std::string_view extra_headers) {
  std::string extra(extra_headers);
  std::string lower = extra;
  std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
  // extra_headers must bring its own line ends, since this line is appended straight after it.
  // With no extras, a status of 200 and the body "hi", the headers are Content-Length: 2 and
  // Connection: close.
  if (lower.find("connection:") == std::string::npos) extra += "Connection: close\r\n";
  return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
         extra + "\r\n" + std::string(body);
}

TestServer::TestServer(TestHandler handler, std::optional<Tls> tls, bool keep_alive)
    : handler_(std::move(handler)), keep_alive_(keep_alive) {
  PrepareTestSockets();
  if (tls) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (SSL_CTX_use_certificate_chain_file(ctx, tls->cert.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, tls->key.c_str(), SSL_FILETYPE_PEM) != 1) {
      throw std::runtime_error("test server: bad certificate");
    }
    ssl_ctx_ = ctx;
  }
  listener_ = ListenLoopback(&port_);
  if (listener_ == kNoSocket) throw std::runtime_error("test server: cannot listen");
  acceptor_ = std::jthread([this](std::stop_token st) { AcceptLoop(st); });
}

TestServer::~TestServer() {
  // Releases handlers blocked in Stall: the workers all hold tokens of this one source.
  stop_.request_stop();
  acceptor_.request_stop();
  // Once the acceptor has ended, open_ and workers_ can no longer grow.
  acceptor_.join();
  {
    std::lock_guard lock(mu_);
    for (TestSocket s : open_) ShutdownSocket(s);
  }
  // mu_ must be free here: a worker still in Serve may need it to store last_, and joining under
  // the lock would deadlock.
  workers_.clear();  // joins
  for (TestSocket s : open_) CloseSocket(s);
  CloseSocket(listener_);
  if (ssl_ctx_) SSL_CTX_free(static_cast<SSL_CTX*>(ssl_ctx_));
}

std::string TestServer::Url(std::string_view path) const {
  return std::string(ssl_ctx_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

TestRequest TestServer::LastRequest() {
  std::lock_guard lock(mu_);
  return last_;
}

void TestServer::AcceptLoop(std::stop_token st) {
  while (!st.stop_requested()) {
    // The short wait lets the loop notice a stop request within about 20 ms.
    TestSocket sock = AcceptWithin(listener_, 20);
    if (sock == kNoSocket) continue;
    std::lock_guard lock(mu_);
    open_.push_back(sock);
    workers_.emplace_back([this, sock](std::stop_token) { Serve(sock, stop_.get_token()); });
  }
}

void TestServer::Serve(TestSocket sock, std::stop_token st) {
  SSL* ssl = nullptr;
  if (ssl_ctx_) {
    ssl = SSL_new(static_cast<SSL_CTX*>(ssl_ctx_));
    SSL_set_fd(ssl, static_cast<int>(sock));
    if (SSL_accept(ssl) != 1) {
      ERR_clear_error();
      SSL_free(ssl);
      ssl = nullptr;
      ShutdownSocket(sock);
      return;
    }
  }
  ++connections_;
  Conn conn(sock, ssl, st);
  for (bool first = true; first || keep_alive_; first = false) {
    TestRequest req;
    if (!conn.ReadRequest(&req)) break;
    {
      std::lock_guard lock(mu_);
      last_ = req;
    }
    ++requests_;
    // The request is recorded and counted before this call, so a client that has the reply already
    // finds it in LastRequest and requests(). The handler runs outside mu_ and may run for several
    // connections at once, so it has to guard its own state.
    handler_(req, conn);
  }
  if (ssl) {
    SSL_shutdown(ssl);
    SSL_free(ssl);
  }
  ShutdownSocket(sock);
}

}  // namespace nubrix::net::testing
