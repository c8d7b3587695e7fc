#include "devservice/launcher/wine_host.h"

#include <windows.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace nubrix::devservice {
namespace {

// Wine's own exports (kernel32), absent on Windows.
using UnixFileNameFn = char*(CDECL*)(const WCHAR*);
using DosFileNameFn = WCHAR*(CDECL*)(const char*);

template <class Fn>
Fn WineExport(const char* name) {
  HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
  if (!kernel) return nullptr;
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(kernel, name)));
}

std::wstring ToWide(const std::string& s) {
  if (s.empty()) return {};
  int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

std::string ToUtf8(const std::wstring& w) {
  if (w.empty()) return {};
  int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

// One argument as CommandLineToArgvW reads it back, which is how Wine
// splits the command line into the Linux program's argv.
std::wstring Quote(const std::wstring& arg) {
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

// Starts argv without waiting: Wine returns no handle for a Linux program.
Error Spawn(const std::vector<std::string>& argv) {
  auto windows_program = WindowsPath(argv[0]);
  if (windows_program.err) return windows_program.err;
  std::wstring line;
  for (const std::string& a : argv) line += (line.empty() ? L"" : L" ") + Quote(ToWide(a));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(ToWide(windows_program.value).c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &si, &pi)) {
    return Error("cannot start " + argv[0] + ": error " + std::to_string(::GetLastError()));
  }
  if (pi.hThread) ::CloseHandle(pi.hThread);
  if (pi.hProcess) ::CloseHandle(pi.hProcess);
  return {};
}

std::string ReadAll(const std::string& windows_path) {
  std::ifstream in(std::filesystem::path(ToWide(windows_path)), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The state letter of /proc/<pid>/stat ('\0' when there is no such process).
char ProcessState(int pid) {
  auto path = WindowsPath("/proc/" + std::to_string(pid) + "/stat");
  if (path.err) return '\0';
  std::string stat = ReadAll(path.value);
  size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? '\0' : stat[close + 2];
}

// This process's pid on the host: Wine opens files in the process itself,
// so /proc/self is the test program.
int OwnHostPid() {
  auto path = WindowsPath("/proc/self/stat");
  return path.err ? 0 : std::atoi(ReadAll(path.value).c_str());
}

// Runs the program in the background with its output appended to $1, writes
// its pid to $3 once it runs, and ends it when the test process $2 is gone.
constexpr const char* kWrapper = R"(out=$1; watch=$2; pidfile=$3; shift 3
"$@" >>"$out" 2>&1 </dev/null &
child=$!
echo $child >"$pidfile.new" && mv "$pidfile.new" "$pidfile"
while kill -0 $child 2>/dev/null; do
  if ! kill -0 $watch 2>/dev/null; then kill -TERM $child; wait $child; exit 0; fi
  sleep 0.2 & wait $!
done
wait $child)";

// An argument that names a Windows path, with that path as the host's.
Result<std::string> HostArgument(const std::string& arg) {
  size_t drive = arg.find(":\\");
  if (drive == std::string::npos || drive == 0) return arg;
  size_t at = drive - 1;
  if (!std::isalpha(static_cast<unsigned char>(arg[at])) || (at > 0 && arg[at - 1] != '=')) return arg;
  auto [host, err] = HostPath(arg.substr(at));
  if (err) return err;
  return arg.substr(0, at) + host;
}

}  // namespace

Result<std::string> HostPath(const std::string& windows_path) {
  auto fn = WineExport<UnixFileNameFn>("wine_get_unix_file_name");
  if (!fn) return Error("not running under Wine: no host path for " + windows_path);
  char* unix_name = fn(ToWide(windows_path).c_str());
  if (!unix_name) return Error("no host path for " + windows_path);
  std::string out = unix_name;
  ::HeapFree(::GetProcessHeap(), 0, unix_name);
  return out;
}

Result<std::string> WindowsPath(const std::string& host_path) {
  auto fn = WineExport<DosFileNameFn>("wine_get_dos_file_name");
  if (!fn) return Error("not running under Wine: no Windows path for " + host_path);
  WCHAR* dos_name = fn(host_path.c_str());
  if (!dos_name) return Error("no Windows path for " + host_path);
  std::wstring out = dos_name;
  ::HeapFree(::GetProcessHeap(), 0, dos_name);
  return ToUtf8(out);
}

Result<int> StartHostProcess(const std::vector<std::string>& argv, const std::string& out_path) {
  if (argv.empty()) return Error("no program to start");
  auto host_out = HostPath(out_path);
  if (host_out.err) return host_out.err;
  const std::string pid_file = out_path + ".pid";
  ::DeleteFileW(ToWide(pid_file).c_str());
  std::vector<std::string> wrapped = {"/bin/sh", "-c", kWrapper, "sh", host_out.value, std::to_string(OwnHostPid()),
                                      host_out.value + ".pid", argv[0]};
  for (size_t i = 1; i < argv.size(); ++i) {
    auto [arg, err] = HostArgument(argv[i]);
    if (err) return err;
    wrapped.push_back(arg);
  }
  if (Error err = Spawn(wrapped)) return err;
  for (int i = 0; i < 500; ++i) {
    int pid = std::atoi(ReadAll(pid_file).c_str());
    if (pid > 0) {
      ::DeleteFileW(ToWide(pid_file).c_str());
      return pid;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return Error(argv[0] + " did not start: " + ReadAll(out_path));
}

bool HostProcessRunning(int pid) {
  char state = ProcessState(pid);
  return state != '\0' && state != 'Z' && state != 'X';
}

void StopHostProcess(int pid) {
  if (pid <= 0) return;
  for (const char* signal : {"-TERM", "-KILL"}) {
    if (!HostProcessRunning(pid)) return;
    IgnoreError(Spawn({"/bin/kill", signal, std::to_string(pid)}), "the wait below sees whether it ended");
    for (int i = 0; i < 500 && HostProcessRunning(pid); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
}

}  // namespace nubrix::devservice
