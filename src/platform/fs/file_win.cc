#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <atomic>

#include "base/sys_error.h"
#include "platform/fs/file.h"

namespace nubrix::platform {
namespace {

HANDLE H(intptr_t fd) { return reinterpret_cast<HANDLE>(fd); }

// Windows has no sync_file_range. FlushFileBuffers writes the file's
// metadata too and makes the disk empty its own cache, which is the very
// wait the steps are there to spare other programs. NtFlushBuffersFileEx
// with FLUSH_FLAGS_FILE_DATA_ONLY (Windows 8 and later, in ntdll) writes
// the file's dirty data and nothing else; without it (Windows 7) the cache
// manager's lazy writer keeps the whole job, as before.
using FlushBuffersFileEx = NTSTATUS(NTAPI*)(HANDLE, ULONG, PVOID, ULONG, PIO_STATUS_BLOCK);
constexpr ULONG kFlushFileDataOnly = 0x1;  // FLUSH_FLAGS_FILE_DATA_ONLY

NTSTATUS NTAPI FlushWhole(HANDLE h, ULONG, PVOID, ULONG, PIO_STATUS_BLOCK) {
  return FlushFileBuffers(h) ? 0 : static_cast<NTSTATUS>(0xC0000001L);  // STATUS_UNSUCCESSFUL
}

FlushBuffersFileEx DataFlush() {
  static const FlushBuffersFileEx flush = [] {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll ? reinterpret_cast<FlushBuffersFileEx>(GetProcAddress(ntdll, "NtFlushBuffersFileEx")) : nullptr;
  }();
  if (!flush && internal::steps_flush_whole.load(std::memory_order_relaxed)) return FlushWhole;
  return flush;
}

Error Fail(const char* op, const std::string& path) {
  return MakeSysError(op, path, static_cast<int>(GetLastError()));
}

}  // namespace

// The flush blocks until the data is on the disk, so it runs on the
// system's thread pool while the writer goes on: a step is handed over as
// soon as it is written, and the writer waits only when the flushes have
// fallen kWriteBackAhead behind it.
struct File::WriteBackWork {
  HANDLE file = nullptr;  // a duplicate: the pool never touches the File's own handle
  PTP_WORK work = nullptr;
  std::atomic<uint64_t> asked{0};  // written up to here when the last step was handed over
  std::atomic<uint64_t> done{0};   // on the disk up to here

  static void CALLBACK Run(PTP_CALLBACK_INSTANCE, PVOID self, PTP_WORK) {
    auto* w = static_cast<WriteBackWork*>(self);
    const uint64_t upto = w->asked.load();
    // The pool's thread flushes in background mode (low I/O priority) and
    // goes back to the pool as it came.
    const bool background = SetThreadPriority(GetCurrentThread(), THREAD_MODE_BACKGROUND_BEGIN);
    IO_STATUS_BLOCK io{};
    // A failed flush leaves the data to the lazy writer, and the writer
    // need not wait for it: a write error shows in the writes or the close.
    const FlushBuffersFileEx flush = DataFlush();
    if (flush) (void)flush(w->file, kFlushFileDataOnly, nullptr, 0, &io);
    if (background) SetThreadPriority(GetCurrentThread(), THREAD_MODE_BACKGROUND_END);
    uint64_t d = w->done.load();
    while (d < upto && !w->done.compare_exchange_weak(d, upto)) {
    }
  }
};

// Flushes not begun yet are dropped (the lazy writer takes their data);
// one that runs is waited for.
void File::WriteBackWorkEnd::operator()(WriteBackWork* w) const {
  WaitForThreadpoolWorkCallbacks(w->work, TRUE);
  CloseThreadpoolWork(w->work);
  CloseHandle(w->file);
  delete w;
}

void File::StepWriteBehind() {
  if (!WriteBehindOn() || !DataFlush()) return;
  if (behind_.pos < behind_.started || behind_.pos - behind_.started < kWriteBackStep) return;
  if (!work_) {
    // Refused, the step is the lazy writer's; the next one asks again.
    auto w = std::make_unique<WriteBackWork>();
    if (!DuplicateHandle(GetCurrentProcess(), H(fd_), GetCurrentProcess(), &w->file, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
      behind_.started = behind_.pos;
      return;
    }
    w->work = CreateThreadpoolWork(WriteBackWork::Run, w.get(), nullptr);
    if (!w->work) {
      CloseHandle(w->file);
      behind_.started = behind_.pos;
      return;
    }
    w->done = behind_.started;
    work_.reset(w.release());
  }
  work_->asked = behind_.pos;
  SubmitThreadpoolWork(work_->work);
  behind_.started = behind_.pos;
  if (behind_.started - std::min(behind_.started, work_->done.load()) > kWriteBackAhead) {
    WaitForThreadpoolWorkCallbacks(work_->work, FALSE);
  }
}

File File::FromHandle(intptr_t handle, std::string path) { return File(handle, std::move(path)); }

Error File::Write(std::span<const uint8_t> data) {
  while (!data.empty()) {
    DWORD n = 0;
    DWORD want = static_cast<DWORD>(std::min<size_t>(data.size(), 1u << 30));
    if (!WriteFile(H(fd_), data.data(), want, &n, nullptr)) return Fail("write", path_);
    data = data.subspan(n);
    behind_.pos += n;
    StepWriteBehind();
  }
  return {};
}

Result<size_t> File::Read(std::span<uint8_t> data) {
  DWORD n = 0;
  DWORD want = static_cast<DWORD>(std::min<size_t>(data.size(), 1u << 30));
  if (!ReadFile(H(fd_), data.data(), want, &n, nullptr)) {
    if (GetLastError() == ERROR_HANDLE_EOF) return size_t{0};
    return Fail("read", path_);
  }
  return static_cast<size_t>(n);
}

Error File::Seek(uint64_t offset) {
  LARGE_INTEGER li;
  li.QuadPart = static_cast<LONGLONG>(offset);
  if (!SetFilePointerEx(H(fd_), li, nullptr, FILE_BEGIN)) return Fail("seek", path_);
  // Steps count from here; what was handed over before stays on its way.
  if (work_) {
    WaitForThreadpoolWorkCallbacks(work_->work, FALSE);
    work_->done = offset;
  }
  behind_ = WriteBehind{offset, offset, offset, behind_.written};
  return {};
}

Error File::Truncate(uint64_t size) {
  if (Error e = Seek(size)) return e;
  if (!SetEndOfFile(H(fd_))) return Fail("truncate", path_);
  return {};
}

Result<uint64_t> File::Size() {
  LARGE_INTEGER li;
  if (!GetFileSizeEx(H(fd_), &li)) return Fail("stat", path_);
  return static_cast<uint64_t>(li.QuadPart);
}

Error File::SetTimes(int64_t unix_seconds) {
  // 100 ns ticks since 1601.
  uint64_t ticks = static_cast<uint64_t>(unix_seconds + 11644473600LL) * 10000000ULL;
  FILETIME ft{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  if (!SetFileTime(H(fd_), nullptr, &ft, &ft)) return Fail("chtimes", path_);
  return {};
}

void File::AdviseSequential() {}

Error File::Close() {
  if (fd_ < 0) return {};
  // Steps not begun are left to the lazy writer with the file's last one;
  // waiting for them here would hold every close for the disk.
  work_.reset();
  HANDLE h = H(fd_);
  fd_ = -1;
  if (!CloseHandle(h)) return Fail("close", path_);
  return {};
}

}  // namespace nubrix::platform
