/*
 * Starts the service as a child process, learns its ports and CA file from the first line it
 * prints, and talks to its admin port over loopback HTTP. Start must succeed before BaseUrl and
 * Admin have ports to use. Stop ends and reaps the child; the destructor and the failure paths
 * after the fork rely on it.
 */
#include "launcher.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace nubrix::devservice {

Launcher::~Launcher() { Stop(); }

Error Launcher::Start(const std::string& binary, const std::vector<std::string>& args, int timeout_s) {
  int out[2];
  // Close-on-exec keeps both pipe ends out of the new program; the copy that dup2 makes on stdout
  // does not inherit the flag and survives.
  if (::pipe2(out, O_CLOEXEC) != 0) return Error("pipe failed");
  std::vector<std::string> argv_s = {binary};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers refer into argv_s, which must stay alive and unchanged until execv. Building
  // them before the fork leaves the child with little to do but exec.
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = ::fork();
  if (pid < 0) {
    ::close(out[0]);
    ::close(out[1]);
    return Error("fork failed");
  }
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    // Go with the test even when it is killed without cleaning up.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    ::execv(binary.c_str(), argv.data());
    std::perror("exec nubrix-devservice");
    ::_exit(127);
  }
  ::close(out[1]);
  // Set before waiting for the ready line, so that Stop can end the child on each failure below.
  pid_ = pid;

  std::string line;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
  // The line may arrive in pieces, so reads are collected until a newline shows up. The time left
  // is worked out anew each round: with a timeout of 10 s and 3 s gone, poll waits at most about
  // 7000 ms.
  while (line.find('\n') == std::string::npos) {
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
    pollfd p{out[0], POLLIN, 0};
    // left is tested first because a negative timeout would make poll wait without limit.
    if (left <= 0 || ::poll(&p, 1, left) <= 0) {
      ::close(out[0]);
      Stop();
      return Error("nubrix-devservice did not get ready");
    }
    char buf[512];
    ssize_t n = ::read(out[0], buf, sizeof(buf));
    // With the parent's write end closed, a child that exits gives end of file here instead of a
    // wait until the deadline.
    if (n <= 0) {
      ::close(out[0]);
      Stop();
      return Error("nubrix-devservice exited before it was ready");
    }
    line.append(buf, static_cast<size_t>(n));
  }
  ::close(out[0]);
  line.resize(line.find('\n'));
  std::istringstream in(line);
  std::string word;
  in >> word;
  if (word != "READY") {
    Stop();
    return Error("unexpected first line: " + line);
  }
  while (in >> word) {
    // The offset 6 skips "https=", so "https=8443" gives 8443. A value that is not a number gives
    // 0 and is refused by the check after the loop; unknown words are ignored.
    if (word.starts_with("https=")) https_port_ = std::atoi(word.c_str() + 6);
    if (word.starts_with("admin=")) admin_port_ = std::atoi(word.c_str() + 6);
    if (word.starts_with("ca=")) ca_file_ = word.substr(3);
  }
  if (https_port_ == 0 || admin_port_ == 0 || ca_file_.empty()) {
    Stop();
    return Error("bad READY line: " + line);
  }
  return {};
}

void Launcher::Stop() {
  // Makes repeated calls harmless, and keeps kill away from 0 and -1, which address whole groups
  // of processes.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

std::string Launcher::BaseUrl(const std::string& host) const {
  return "https://" + host + ":" + std::to_string(https_port_);
}

Result<AdminReply> Launcher::Admin(const std::string& method, const std::string& path, const std::string& body) const {
  return PlainHttp(admin_port_, method, path, body);
}

Result<AdminReply> PlainHttp(int port, const std::string& method, const std::string& path, const std::string& body) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    ::close(fd);
    return Error("connect to admin port failed");
  }
  std::string req = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\nContent-Type: application/json\r\n\r\n" + body;
  size_t off = 0;
  while (off < req.size()) {
    // send may take part of the data, so off moves on by what was accepted. MSG_NOSIGNAL turns a
    // closed connection into an error return instead of a SIGPIPE.
    ssize_t n = ::send(fd, req.data() + off, req.size() - off, MSG_NOSIGNAL);
    if (n <= 0) {
      ::close(fd);
      return Error("send to admin port failed");
    }
    off += static_cast<size_t>(n);
  }
  std::string resp;
  char buf[8192];
  // The reply has no length check: it ends when the peer closes, which the "Connection: close"
  // header asks for.
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
    if (n < 0) {
      ::close(fd);
      return Error("read from admin port failed");
    }
    if (n == 0) break;
    resp.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  size_t head_end = resp.find("\r\n\r\n");
  if (head_end == std::string::npos || resp.compare(0, 9, "HTTP/1.1 ") != 0) return Error("bad admin reply");
  AdminReply r;
  // The prefix checked above is 9 characters long, so in "HTTP/1.1 200 OK" the number starts at
  // offset 9 and atoi stops at the space.
  r.status = std::atoi(resp.c_str() + 9);
  r.body = resp.substr(head_end + 4);
  return r;
}

}  // namespace nubrix::devservice
