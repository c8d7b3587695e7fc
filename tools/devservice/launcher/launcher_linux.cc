#include "devservice/launcher/launcher.h"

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

#include "devservice/launcher/launcher_io.h"

namespace nubrix::devservice {

Launcher::~Launcher() { Stop(); }

Error Launcher::Start(const std::string& binary, const std::vector<std::string>& args, int timeout_s) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return Error("pipe failed");
  std::vector<std::string> argv_s = {binary};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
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
  pid_ = pid;

  std::string line;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
  while (line.find('\n') == std::string::npos) {
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
    pollfd p{out[0], POLLIN, 0};
    if (left <= 0 || ::poll(&p, 1, left) <= 0) {
      ::close(out[0]);
      Stop();
      return Error("nubrix-devservice did not get ready");
    }
    char buf[512];
    ssize_t n = ::read(out[0], buf, sizeof(buf));
    if (n <= 0) {
      ::close(out[0]);
      Stop();
      return Error("nubrix-devservice exited before it was ready");
    }
    line.append(buf, static_cast<size_t>(n));
  }
  ::close(out[0]);
  line.resize(line.find('\n'));
  auto [ready, err] = ParseReadyLine(line);
  if (err) {
    Stop();
    return err;
  }
  https_port_ = ready.https_port;
  admin_port_ = ready.admin_port;
  ca_file_ = ready.ca_file;
  return {};
}

void Launcher::Stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

namespace {

class PosixConn : public LoopbackConn {
 public:
  explicit PosixConn(int fd) : fd_(fd) {}
  ~PosixConn() override { ::close(fd_); }
  long Send(const char* data, size_t size) override { return ::send(fd_, data, size, MSG_NOSIGNAL); }
  long Recv(char* buf, size_t size) override { return ::recv(fd_, buf, size, 0); }

 private:
  int fd_;
};

}  // namespace

Result<std::unique_ptr<LoopbackConn>> LoopbackConn::Dial(int port) {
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
  return std::unique_ptr<LoopbackConn>(std::make_unique<PosixConn>(fd));
}

}  // namespace nubrix::devservice
