#include "devservice/server/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "base/clock.h"

namespace nubrix::devservice {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using SslStream = asio::ssl::stream<tcp::socket>;
using HttpRequest = http::request<http::string_body>;

// Large writes keep a 1 GiB download well above 1 GB/s on loopback.
constexpr size_t kFileChunk = 1 << 20;
constexpr auto kMaxStall = std::chrono::minutes(10);

Result<int> Listen(const std::string& bind, int port, int& bound_port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::inet_pton(AF_INET, bind.c_str(), &addr.sin_addr) != 1) return Error("bad listen address " + bind);
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Error("socket failed");
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(fd, 512) != 0) {
    ::close(fd);
    return Error("cannot listen on " + bind + ":" + std::to_string(port) + ": " + std::strerror(errno));
  }
  socklen_t len = sizeof(addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  bound_port = ntohs(addr.sin_port);
  return fd;
}

Request ToRequest(const HttpRequest& r) {
  Request req;
  req.method = std::string(r.method_string());
  req.target = std::string(r.target());
  size_t q = req.target.find('?');
  req.path = req.target.substr(0, q);
  if (q != std::string::npos) req.query = req.target.substr(q + 1);
  for (const auto& f : r) req.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
  req.body = r.body();
  return req;
}

// Waits until the client goes away (or sends anything), the service stops,
// or a long time has passed: a server that answered the head and then
// fell silent.
void StallUntilGone(int fd, std::stop_token st) {
  auto until = std::chrono::steady_clock::now() + kMaxStall;
  while (!st.stop_requested() && std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 200) > 0) return;
  }
}

// Ends a connection without losing the tail of the response: closing a
// socket that still holds unread bytes makes the kernel send a reset, which
// can discard data the client has not read yet. So send FIN first and read
// until the client closes too (briefly).
void LingerClose(int fd, std::stop_token st) {
  ::shutdown(fd, SHUT_WR);
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  char sink[16384];
  while (!st.stop_requested() && std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    ssize_t n = ::recv(fd, sink, sizeof(sink), MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return;
  }
}

}  // namespace

struct Server::Impl {
  struct Conn {
    int fd = -1;  // owned here; the serving thread works on a duplicate
    std::jthread thread;
    std::atomic<bool> done{false};
  };

  Impl(Service& s, ServerConfig c) : service(s), cfg(std::move(c)) {}

  Service& service;
  ServerConfig cfg;
  asio::ssl::context tls{asio::ssl::context::tls_server};
  int https_fd = -1;
  int admin_fd = -1;
  int https_port = 0;
  int admin_port = 0;
  std::stop_source stop;
  std::mutex mu;
  std::list<std::unique_ptr<Conn>> conns;
  std::jthread https_acceptor;
  std::jthread admin_acceptor;

  Error Start() {
    boost::system::error_code ec;
    tls.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                    asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1);
    // AES-128-GCM first: as safe for this purpose and cheaper for both ends
    // of a multi-gigabyte download.
    SSL_CTX_set_ciphersuites(tls.native_handle(),
                             "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256");
    SSL_CTX_set_cipher_list(tls.native_handle(),
                            "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305");
    SSL_CTX_set_options(tls.native_handle(), SSL_OP_CIPHER_SERVER_PREFERENCE);
    tls.use_certificate_chain_file(cfg.cert_chain_file, ec);
    if (ec) return Error("load " + cfg.cert_chain_file + ": " + ec.message());
    tls.use_private_key_file(cfg.key_file, asio::ssl::context::pem, ec);
    if (ec) return Error("load " + cfg.key_file + ": " + ec.message());
    auto h = Listen(cfg.bind, cfg.https_port, https_port);
    if (h.err) return h.err;
    https_fd = h.value;
    // The admin API can mount any folder and rewrite every answer: it stays
    // on loopback whatever address the service itself listens on.
    auto a = Listen("127.0.0.1", cfg.admin_port, admin_port);
    if (a.err) return a.err;
    admin_fd = a.value;
    https_acceptor = std::jthread([this] { AcceptLoop(https_fd, true); });
    admin_acceptor = std::jthread([this] { AcceptLoop(admin_fd, false); });
    return {};
  }

  void Stop() {
    stop.request_stop();
    if (https_acceptor.joinable()) https_acceptor.join();
    if (admin_acceptor.joinable()) admin_acceptor.join();
    for (int* fd : {&https_fd, &admin_fd}) {
      if (*fd >= 0) ::close(*fd);
      *fd = -1;
    }
    std::list<std::unique_ptr<Conn>> all;
    {
      std::lock_guard lock(mu);
      for (auto& c : conns) {
        if (c->fd >= 0) ::shutdown(c->fd, SHUT_RDWR);
      }
      all.swap(conns);
    }
    for (auto& c : all) {
      if (c->thread.joinable()) c->thread.join();
    }
  }

  void AcceptLoop(int lfd, bool tls_side) {
    std::stop_token st = stop.get_token();
    while (!st.stop_requested()) {
      pollfd p{lfd, POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) continue;
      int fd = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
      std::lock_guard lock(mu);
      // Forget connections that have ended.
      for (auto it = conns.begin(); it != conns.end();) {
        if ((*it)->done) {
          (*it)->thread.join();
          it = conns.erase(it);
        } else {
          ++it;
        }
      }
      auto c = std::make_unique<Conn>();
      c->fd = fd;
      Conn* raw = c.get();
      conns.push_back(std::move(c));
      raw->thread = std::jthread([this, raw, tls_side] {
        int work_fd = ::dup(raw->fd);
        if (work_fd >= 0) Serve(work_fd, tls_side);
        {
          std::lock_guard l(mu);
          ::close(raw->fd);
          raw->fd = -1;
        }
        raw->done = true;
      });
    }
  }

  // Takes ownership of `fd`.
  void Serve(int fd, bool tls_side) {
    asio::io_context ioc;
    tcp::socket sock(ioc);
    boost::system::error_code ec;
    sock.assign(tcp::v4(), fd, ec);
    if (ec) {
      ::close(fd);
      return;
    }
    std::stop_token st = stop.get_token();
    if (!tls_side) {
      std::optional<HttpRequest> none;
      HttpLoop(sock, fd, true, none, st);
      LingerClose(fd, st);
      return;
    }
    auto stream = std::make_unique<SslStream>(std::move(sock), tls);
    stream->handshake(asio::ssl::stream_base::server, ec);
    if (ec) return;
    std::optional<HttpRequest> upgrade;
    HttpLoop(*stream, fd, false, upgrade, st);
    if (upgrade) {
      RunWebSocket(ioc, std::move(stream), std::move(*upgrade));
    } else {
      LingerClose(fd, st);
    }
  }

  template <class Stream>
  void HttpLoop(Stream& s, int fd, bool admin, std::optional<HttpRequest>& upgrade, std::stop_token st) {
    beast::flat_buffer buf;
    while (!st.stop_requested()) {
      http::request_parser<http::string_body> parser;
      parser.header_limit(64 * 1024);
      parser.body_limit(256ull << 20);
      boost::system::error_code ec;
      http::read_header(s, buf, parser, ec);
      if (ec) return;
      if (beast::iequals(parser.get()[http::field::expect], "100-continue")) {
        static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        asio::write(s, asio::buffer(kContinue), ec);
        if (ec) return;
      }
      if (!parser.is_done()) http::read(s, buf, parser, ec);
      if (ec) return;
      const HttpRequest& r = parser.get();
      Request req = ToRequest(r);
      bool keep = r.keep_alive();

      if (admin) {
        Response resp = service.HandleAdmin(req, st);
        if (!WriteResponse(s, fd, resp, nullptr, 0, keep, st) || !keep) return;
        continue;
      }

      std::optional<FaultKnob> knob = service.knobs().Take(req.path);
      uint64_t seq =
          service.log().Begin(req.method, req.target, req.Header("Range"), req.body, knob ? knob->Describe() : "");
      if (knob && knob->delay_ms > 0 && !SystemClock().Sleep(std::chrono::milliseconds(knob->delay_ms), st)) {
        service.log().Finish(seq, 0);
        return;
      }
      bool injected_status = knob && knob->status != 0;
      if (!injected_status && websocket::is_upgrade(r) && service.ws().HasPath(req.path)) {
        service.log().SetStatus(seq, 101);
        service.log().Finish(seq, 0);
        upgrade = parser.release();
        return;
      }
      Response resp;
      if (injected_status && !knob->redirect.empty()) {
        resp = Response::Text(knob->status, "injected redirect\n");
        resp.SetHeader("Location", knob->redirect);
      } else if (injected_status) {
        resp = Response::Text(knob->status, "injected fault: status " + std::to_string(knob->status) + "\n");
      } else {
        req.ignore_range = knob && knob->ignore_range;
        resp = service.Handle(req, st);
      }
      if (resp.delay_ms > 0 && !SystemClock().Sleep(std::chrono::milliseconds(resp.delay_ms), st)) {
        service.log().Finish(seq, 0);
        return;
      }
      if (!WriteResponse(s, fd, resp, knob ? &*knob : nullptr, seq, keep, st) || !keep) return;
    }
  }

  // Puts the response on the wire, breaking it the way `knob` says. False
  // when the connection must end.
  template <class Stream>
  bool WriteResponse(Stream& s, int fd, const Response& resp, const FaultKnob* knob, uint64_t seq, bool& keep,
                     std::stop_token st) {
    uint64_t size = resp.BodySize();
    bool no_body = resp.head_only || resp.status < 200 || resp.status == 204 || resp.status == 304;
    int64_t announced = static_cast<int64_t>(size) + (knob ? knob->length_delta : 0);
    if (announced < 0) announced = 0;
    bool breaks = knob && (knob->close_after >= 0 || knob->length_delta != 0 || knob->stall || knob->trickle_ms > 0);
    if (breaks) keep = false;

    std::string head = "HTTP/1.1 " + std::to_string(resp.status) + " " +
                       std::string(http::obsolete_reason(http::int_to_status(resp.status))) + "\r\n";
    head += "Server: nubrix-devservice\r\n";
    for (const auto& [k, v] : resp.headers) head += k + ": " + v + "\r\n";
    head += "Content-Length: " + std::to_string(announced) + "\r\n";
    if (!keep) head += "Connection: close\r\n";
    head += "\r\n";
    if (seq) service.log().SetStatus(seq, resp.status);

    uint64_t sent = 0;
    auto finish = [&](bool ok) {
      if (seq) service.log().Finish(seq, sent);
      return ok;
    };
    boost::system::error_code ec;
    uint64_t limit = no_body ? 0 : size;
    if (knob && knob->close_after >= 0) limit = std::min<uint64_t>(limit, knob->close_after);

    if (knob && knob->stall) {
      asio::write(s, asio::buffer(head), ec);
      if (!ec) StallUntilGone(fd, st);
      return finish(false);
    }
    if (knob && knob->trickle_ms > 0) {
      asio::write(s, asio::buffer(head), ec);
      if (!ec) sent = Trickle(s, resp, limit, *knob, st);
      return finish(false);
    }
    if (!resp.file) {
      head.append(resp.body.data(), limit);
      asio::write(s, asio::buffer(head), ec);
      if (ec) return finish(false);
      sent = limit;
    } else {
      asio::write(s, asio::buffer(head), ec);
      if (ec) return finish(false);
      if (limit > 0) {
        sent = SendFile(s, resp.file->path, resp.file->offset, limit, st);
        if (sent < limit) return finish(false);
      }
    }
    if (breaks) {
      ::shutdown(fd, SHUT_RDWR);
      return finish(false);
    }
    return finish(true);
  }

  // Sends the first `trickle_after` body bytes at once, then one byte every
  // `trickle_ms` until the body is out, the client is gone or the service
  // stops: the slow server a client must not wait on for ever.
  template <class Stream>
  uint64_t Trickle(Stream& s, const Response& resp, uint64_t limit, const FaultKnob& knob, std::stop_token st) {
    auto byte_at = [&](uint64_t i, char* out) {
      if (!resp.file) {
        *out = resp.body[i];
        return true;
      }
      int file = ::open(resp.file->path.c_str(), O_RDONLY | O_CLOEXEC);
      if (file < 0) return false;
      bool ok = ::pread(file, out, 1, static_cast<off_t>(resp.file->offset + i)) == 1;
      ::close(file);
      return ok;
    };
    uint64_t sent = 0;
    uint64_t burst = std::min<uint64_t>(limit, static_cast<uint64_t>(knob.trickle_after));
    boost::system::error_code ec;
    if (burst > 0 && resp.file) {
      sent = SendFile(s, resp.file->path, resp.file->offset, burst, st);
      if (sent < burst) return sent;
    } else if (burst > 0) {
      asio::write(s, asio::buffer(resp.body.data(), burst), ec);
      if (ec) return 0;
      sent = burst;
    }
    while (sent < limit) {
      if (!SystemClock().Sleep(std::chrono::milliseconds(knob.trickle_ms), st)) break;
      char c;
      if (!byte_at(sent, &c)) break;
      asio::write(s, asio::buffer(&c, 1), ec);
      if (ec) break;
      ++sent;
    }
    return sent;
  }

  // Streams `length` bytes of a file from `offset` in large reads; the
  // buffer stays hot in the cache between the read and the encryption.
  template <class Stream>
  uint64_t SendFile(Stream& s, const std::string& path, uint64_t offset, uint64_t length, std::stop_token st) {
    int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) return 0;
    ::posix_fadvise(file, static_cast<off_t>(offset), static_cast<off_t>(length), POSIX_FADV_SEQUENTIAL);
    std::unique_ptr<char[]> buf(new char[kFileChunk]);
    uint64_t sent = 0;
    boost::system::error_code ec;
    while (sent < length && !st.stop_requested()) {
      size_t want = static_cast<size_t>(std::min<uint64_t>(kFileChunk, length - sent));
      ssize_t n = ::pread(file, buf.get(), want, static_cast<off_t>(offset + sent));
      if (n <= 0) break;
      asio::write(s, asio::buffer(buf.get(), static_cast<size_t>(n)), ec);
      if (ec) break;
      sent += static_cast<uint64_t>(n);
    }
    ::close(file);
    return sent;
  }

  void RunWebSocket(asio::io_context& ioc, std::unique_ptr<SslStream> stream, HttpRequest req) {
    std::string target(req.target());
    std::string path = target.substr(0, target.find('?'));
    websocket::stream<SslStream> ws(std::move(*stream));
    ws.read_message_max(64 << 20);
    ws.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& res) { res.set(http::field::server, "nubrix-devservice"); }));
    // The session is open before the client sees the upgrade: a test that
    // pushes a close right after its dial must find it (a close for nobody
    // is dropped, and the client would wait for it for ever).
    WsHub& hub = service.ws();
    std::shared_ptr<WsSession> session = hub.Open(path);
    boost::system::error_code ec;
    ws.accept(req, ec);
    if (ec) {
      hub.Closed(session);
      return;
    }
    enum class OutKind { kMessage, kPing, kClose };
    struct Out {
      OutKind kind;
      WsMessage msg;
    };
    std::deque<Out> outq;
    std::string writing;  // the frame being written
    bool busy = false;
    bool ended = false;
    beast::flat_buffer rbuf;
    asio::steady_timer ping_timer(ioc);
    std::function<void()> pump, read_next, arm_ping;

    // Shut down through the socket object, never the raw number: once the
    // close handshake has torn the socket down, that number may already
    // belong to another connection.
    auto end = [&] {
      ended = true;
      ping_timer.cancel();
      auto& sock = beast::get_lowest_layer(ws);
      boost::system::error_code ignored;
      if (sock.is_open()) sock.shutdown(tcp::socket::shutdown_both, ignored);
    };
    auto after_write = [&](beast::error_code wec) {
      busy = false;
      if (wec) {
        end();
        return;
      }
      pump();
    };
    pump = [&] {
      if (busy || ended || outq.empty()) return;
      busy = true;
      Out o = std::move(outq.front());
      outq.pop_front();
      switch (o.kind) {
        case OutKind::kPing:
          ws.async_ping({}, after_write);
          break;
        case OutKind::kClose:
          ws.async_close(websocket::close_code::normal, after_write);
          break;
        case OutKind::kMessage:
          writing = std::move(o.msg.data);
          ws.binary(o.msg.kind == WsMessage::kBinary);
          ws.async_write(asio::buffer(writing), [&](beast::error_code wec, size_t) { after_write(wec); });
          break;
      }
    };
    ws.control_callback([&](websocket::frame_type kind, beast::string_view payload) {
      if (kind == websocket::frame_type::ping) hub.Record(*session, "ping", std::string(payload));
      if (kind == websocket::frame_type::pong) hub.Record(*session, "pong", std::string(payload));
    });
    read_next = [&] {
      ws.async_read(rbuf, [&](beast::error_code rec, size_t) {
        if (rec) {
          hub.Record(*session, "close",
                     rec == websocket::error::closed ? std::to_string(ws.reason().code) : rec.message());
          end();
          return;
        }
        WsMessage m{ws.got_binary() ? WsMessage::kBinary : WsMessage::kText, beast::buffers_to_string(rbuf.data())};
        rbuf.consume(rbuf.size());
        hub.Record(*session, m.kind == WsMessage::kBinary ? "binary" : "text", m.data);
        if (auto handler = hub.HandlerFor(path)) handler(*session, m);
        read_next();
      });
    };
    arm_ping = [&] {
      int ms = hub.PingInterval(path);
      // With pings off, look again now and then in case a test turns them on.
      ping_timer.expires_after(std::chrono::milliseconds(ms > 0 ? ms : 200));
      ping_timer.async_wait([&](beast::error_code tec) {
        if (tec || ended) return;
        if (hub.PingInterval(path) > 0) {
          outq.push_back({OutKind::kPing, {}});
          pump();
        }
        arm_ping();
      });
    };
    auto drain = [&] {
      for (auto& m : session->TakeOutbox()) {
        outq.push_back({m.kind == WsMessage::kClose ? OutKind::kClose : OutKind::kMessage, std::move(m)});
      }
      pump();
    };

    ioc.restart();
    session->SetNotifier([&ioc, &drain] { asio::post(ioc, drain); });
    read_next();
    arm_ping();
    std::stop_callback on_stop(stop.get_token(), [&ioc, &end] { asio::post(ioc, end); });
    ioc.run();
    session->SetNotifier(nullptr);
    hub.Closed(session);
  }
};

Server::Server(Service& service, ServerConfig cfg) : impl_(std::make_unique<Impl>(service, std::move(cfg))) {}
Server::~Server() { Stop(); }
Error Server::Start() { return impl_->Start(); }
int Server::https_port() const { return impl_->https_port; }
int Server::admin_port() const { return impl_->admin_port; }
void Server::Stop() { impl_->Stop(); }

}  // namespace nubrix::devservice
