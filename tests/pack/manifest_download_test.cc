// Meta::Download against a tiny loopback HTTP server.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>
#include <thread>

#include "pack/manifest.h"

namespace nubrix::pack {
namespace {

// Answers GET requests from a fixed table (path -> status and body), one
// connection at a time, closing each after the answer.
class TinyServer {
 public:
  explicit TinyServer(std::map<std::string, std::pair<int, std::string>> routes) : routes_(std::move(routes)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 8);
    // The port was left at 0, so bind takes a free one from the kernel; it is read back here for
    // Url. The socket already listens before the thread starts, so an early client waits in the
    // queue instead of being refused.
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::jthread([this] { Serve(); });
  }
  // Serve looks at no stop token, so the shutdown is what ends it: a blocked accept fails and the
  // loop returns. The join follows when thread_ is destroyed, after this body.
  ~TinyServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
  }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  void Serve() {
    for (;;) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string req;
      char buf[1024];
      while (req.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        req.append(buf, static_cast<size_t>(n));
      }
      // Skips "GET " and takes the text up to the next space: in "GET /teapot.meta HTTP/1.1" that
      // space is at 16, which leaves 12 characters.
      std::string path = req.substr(4, req.find(' ', 4) - 4);
      auto it = routes_.find(path);
      int status = it == routes_.end() ? 404 : it->second.first;
      std::string body = it == routes_.end() ? "" : it->second.second;
      std::string resp = "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) +
                         "\r\nConnection: close\r\n\r\n" + body;
      // A write may take only part of a long answer, so the loop goes on from where it stopped.
      for (size_t off = 0; off < resp.size();) {
        ssize_t n = ::write(c, resp.data() + off, resp.size() - off);
        if (n <= 0) break;
        off += static_cast<size_t>(n);
      }
      ::close(c);
    }
  }

  std::map<std::string, std::pair<int, std::string>> routes_;
  int fd_ = -1;
  int port_ = 0;
  // Declared last so that it is destroyed, and joined, first, while routes_ still exists for a
  // request being answered.
  std::jthread thread_;
};

std::string Compressed(const Meta& m) {
  std::string out;
  EXPECT_FALSE(WriteCompressedMeta(m, [&](std::span<const uint8_t> d) -> Error {
    out.append(reinterpret_cast<const char*>(d.data()), d.size());
    return {};
  }));
  return out;
}

TEST(MetaDownload, DecodesOn200AndKeepsTheManifestOtherwise) {
  // A proxy set in the environment must not come between the test and the loopback server.
  for (const char* v : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) ::unsetenv(v);
  ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);
  ::setenv("no_proxy", "127.0.0.1,localhost", 1);

  Meta served;
  served.Info.Id = "b3";
  served.RegisterFile("a/b.txt", 0, 5);
  std::string good = Compressed(served);
  // The teapot route serves an intact manifest, so only its status can make the download fail; the
  // corrupt one has a good status and half a body.
  TinyServer server({{"/7/b3/windows-386.meta", {200, good}},
                     {"/teapot.meta", {418, good}},
                     {"/corrupt.meta", {200, good.substr(0, good.size() / 2)}}});

  Meta m;
  Error err = m.Download(server.Url("/7/b3/windows-386.meta"));
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(m, served);

  struct Case {
    const char* path;
    const char* want;
  } cases[] = {{"/missing.meta", "not found"}, {"/teapot.meta", "not found"}, {"/corrupt.meta", "EOF"}};
  for (const Case& c : cases) {
    // Starts from a filled manifest: a failed download has to leave it as it was, neither cleared
    // nor half overwritten.
    Meta kept = served;
    Error e = kept.Download(server.Url(c.path));
    EXPECT_NE(e.Text().find(c.want), std::string::npos) << c.path << ": " << e.Text();
    EXPECT_EQ(kept, served) << c.path;
  }
}

}  // namespace
}  // namespace nubrix::pack
