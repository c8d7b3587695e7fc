#include <winsock2.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "devservice/launcher/wine_host.h"
#include "devservice/launcher/launcher.h"
#include "devservice/launcher/launcher_io.h"

namespace nubrix::devservice {
namespace {

std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A fresh, empty file in the temporary folder for the service's output.
Result<std::filesystem::path> NewOutputFile() {
  wchar_t dir[MAX_PATH + 1];
  wchar_t file[MAX_PATH + 1];
  DWORD n = ::GetTempPathW(MAX_PATH + 1, dir);
  if (n == 0 || n > MAX_PATH || ::GetTempFileNameW(dir, L"nbx", 0, file) == 0) {
    return Error("no temporary file for the service's output");
  }
  return std::filesystem::path(file);
}

}  // namespace

Launcher::~Launcher() { Stop(); }

Error Launcher::Start(const std::string& binary, const std::vector<std::string>& args, int timeout_s) {
  std::vector<std::string> argv = {binary};
  argv.insert(argv.end(), args.begin(), args.end());
  auto [out, oerr] = NewOutputFile();
  if (oerr) return oerr;
  auto [pid, serr] = StartHostProcess(argv, out.string());
  std::error_code ec;
  if (serr) {
    std::filesystem::remove(out, ec);
    return serr;
  }
  pid_ = pid;

  // The service keeps writing to the file; it goes once the line is read
  // (the host removes a name even while the file is open).
  std::string text;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
  while ((text = ReadText(out)).find('\n') == std::string::npos) {
    bool running = HostProcessRunning(pid_);
    if (!running || std::chrono::steady_clock::now() >= deadline) {
      Stop();
      std::filesystem::remove(out, ec);
      return Error(running ? "nubrix-devservice did not get ready"
                           : "nubrix-devservice exited before it was ready: " + text);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::filesystem::remove(out, ec);
  auto [ready, err] = ParseReadyLine(text.substr(0, text.find('\n')));
  if (err) {
    Stop();
    return err;
  }
  auto [ca, cerr] = WindowsPath(ready.ca_file);
  if (cerr) {
    Stop();
    return cerr;
  }
  https_port_ = ready.https_port;
  admin_port_ = ready.admin_port;
  ca_file_ = ca;
  return {};
}

void Launcher::Stop() {
  if (pid_ <= 0) return;
  StopHostProcess(pid_);
  pid_ = -1;
}

namespace {

class WinsockConn : public LoopbackConn {
 public:
  explicit WinsockConn(SOCKET s) : s_(s) {}
  ~WinsockConn() override { ::closesocket(s_); }
  long Send(const char* data, size_t size) override { return ::send(s_, data, Clamp(size), 0); }
  long Recv(char* buf, size_t size) override { return ::recv(s_, buf, Clamp(size), 0); }

 private:
  static int Clamp(size_t size) { return size > (1u << 30) ? 1 << 30 : static_cast<int>(size); }
  SOCKET s_;
};

}  // namespace

Result<std::unique_ptr<LoopbackConn>> LoopbackConn::Dial(int port) {
  static std::once_flag winsock;
  std::call_once(winsock, [] {
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
  });
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return Error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<u_short>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    ::closesocket(s);
    return Error("connect to admin port failed");
  }
  return std::unique_ptr<LoopbackConn>(std::make_unique<WinsockConn>(s));
}

}  // namespace nubrix::devservice
