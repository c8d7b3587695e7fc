// File mappings; a named anonymous mapping lives in the paging file and in
// the logon session's namespace, so it is shared only within the session.
#include <windows.h>

#include <map>
#include <mutex>

#include "platform/mmap.h"
#include "platform/registry/wide_win.h"

namespace nubrix::platform {
namespace {

struct AddrInfo {
  HANDLE file;
  HANDLE mapview;
  bool writable;
};

std::mutex g_views_mu;
std::map<uint8_t*, AddrInfo>& Views() {
  static std::map<uint8_t*, AddrInfo> views;
  return views;
}

}  // namespace

Result<MMap> MapRegion(NativeFile file, int64_t length, int prot, int flags, int64_t offset,
                       const std::string& name) {
  SYSTEM_INFO si{};
  GetSystemInfo(&si);
  if (offset % static_cast<int64_t>(si.dwPageSize) != 0) {
    return Error("offset parameter must be a multiple of the system's page size");
  }
  HANDLE fh = INVALID_HANDLE_VALUE;
  if (flags & kMapAnon) {
    if (length <= 0) return Error("anonymous mapping requires non-zero length");
  } else {
    fh = reinterpret_cast<HANDLE>(file);
    if (length < 0) {
      LARGE_INTEGER size{};
      if (!GetFileSizeEx(fh, &size)) return SysCallError("GetFileSizeEx", GetLastError());
      length = size.QuadPart - offset;
    }
  }

  DWORD page = PAGE_READONLY;
  DWORD access = FILE_MAP_READ;
  if (prot & kMapCopy) {
    page = PAGE_WRITECOPY;
    access = FILE_MAP_COPY;
  } else if (prot & kMapReadWrite) {
    page = PAGE_READWRITE;
    access = FILE_MAP_WRITE;
  }
  if (prot & kMapExec) {
    page <<= 4;  // PAGE_EXECUTE_* are the same flags shifted
    access |= FILE_MAP_EXECUTE;
  }

  uint64_t max = static_cast<uint64_t>(offset + length);
  std::wstring wname = Wide(name);
  HANDLE h = CreateFileMappingW(fh, nullptr, page, static_cast<DWORD>(max >> 32), static_cast<DWORD>(max),
                                wname.empty() ? nullptr : wname.c_str());
  if (h == nullptr) return SysCallError("CreateFileMapping", GetLastError());

  uint64_t off = static_cast<uint64_t>(offset);
  void* addr = MapViewOfFile(h, access, static_cast<DWORD>(off >> 32), static_cast<DWORD>(off),
                             static_cast<SIZE_T>(length));
  if (addr == nullptr) {
    DWORD e = GetLastError();
    CloseHandle(h);
    return SysCallError("MapViewOfFile", e);
  }
  auto* data = static_cast<uint8_t*>(addr);
  std::lock_guard lk(g_views_mu);
  Views()[data] = AddrInfo{fh, h, (prot & kMapReadWrite) != 0};
  return MMap(data, static_cast<size_t>(length));
}

Error MMap::lock() {
  if (!data_) return Error("not mapped");
  if (!VirtualLock(data_, size_)) return SysCallError("VirtualLock", GetLastError());
  return {};
}

Error MMap::unlock() {
  if (!data_) return Error("not mapped");
  if (!VirtualUnlock(data_, size_)) return SysCallError("VirtualUnlock", GetLastError());
  return {};
}

Error MMap::Unmap() {
  if (!data_) return {};
  AddrInfo info{};
  bool known = false;
  {
    std::lock_guard lk(g_views_mu);
    auto it = Views().find(data_);
    if (it != Views().end()) {
      info = it->second;
      known = true;
      Views().erase(it);
    }
  }
  BOOL ok = UnmapViewOfFile(data_);
  DWORD e = GetLastError();
  if (known) CloseHandle(info.mapview);
  data_ = nullptr;
  size_ = 0;
  if (!ok) return SysCallError("UnmapViewOfFile", e);
  return {};
}

}  // namespace nubrix::platform
