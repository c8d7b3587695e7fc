// A tiny blocking HTTP(S) server on loopback for client tests: one thread
// per connection, one request per connection unless made with `keep_alive`
// (then requests are read one after another until the client closes),
// replies scripted by the test
// (including stalls and cut-off bodies the real service would never send).
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "test_os.h"

namespace nubrix::net::testing {

struct TestRequest {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
  std::string Header(const std::string& lower_name) const {
    auto it = headers.find(lower_name);
    return it == headers.end() ? "" : it->second;
  }
};

class TestConn {
 public:
  virtual ~TestConn() = default;
  virtual bool Write(std::string_view data) = 0;
  // Blocks without sending anything until the server shuts down.
  virtual void Stall() = 0;
};

using TestHandler = std::function<void(const TestRequest&, TestConn&)>;

// "HTTP/1.1 <status> X\r\nContent-Length: n\r\n<extra>\r\n<body>"; the
// extra headers get "Connection: close" unless they name a Connection
// themselves, since a server of one request per connection closes it.
std::string Reply(int status, std::string_view body, std::string_view extra_headers = "");

class TestServer {
 public:
  struct Tls {
    std::string cert, key;
  };
  explicit TestServer(TestHandler handler, std::optional<Tls> tls = std::nullopt, bool keep_alive = false);
  ~TestServer();

  int port() const { return port_; }
  std::string Url(std::string_view path) const;
  int requests() const { return requests_; }
  int connections() const { return connections_; }
  TestRequest LastRequest();

 private:
  void AcceptLoop(std::stop_token st);
  void Serve(TestSocket sock, std::stop_token st);

  TestHandler handler_;
  void* ssl_ctx_ = nullptr;
  TestSocket listener_ = kNoSocket;
  int port_ = 0;
  bool keep_alive_ = false;
  std::atomic<int> requests_{0};
  std::atomic<int> connections_{0};
  std::mutex mu_;  // guards open_, workers_, last_
  std::vector<TestSocket> open_;
  std::vector<std::jthread> workers_;
  TestRequest last_;
  std::stop_source stop_;
  std::jthread acceptor_;
};

}  // namespace nubrix::net::testing
