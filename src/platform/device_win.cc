// Device identity from WMI, the adapter and route tables, the process
// token and the system volume.
#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>
#include <sddl.h>
// windows.h maps GetUserName to GetUserNameW; this file defines the
// platform function of that name, which callers without windows.h call.
#undef GetUserName

#include <algorithm>
#include <cctype>
#include <cstring>

#include "log/log.h"
#include "platform/device.h"
#include "platform/registry/wide_win.h"
#include "platform/wmi_win.h"
#include "base/gofmt.h"

namespace nubrix::platform {
namespace {

// The public address whose best route picks the adapter in use.
constexpr char kProbeAddress[] = "8.8.8.8";
// Only this check uses it; changing it invalidates every stored serial.
constexpr char kSignSuffix[] = "nx";

std::vector<WmiRow> Rows(const std::string& query, const std::vector<std::string>& props) {
  auto [rows, err] = WmiQuery(query, props);
  if (err) {
    log::Debug("WMI %s: %v", query, err);
    return {};
  }
  return rows;
}

struct Adapter {
  DWORD index;
  std::array<uint8_t, 6> mac;
  std::vector<std::string> addresses;
  std::vector<std::string> gateways;
};

Result<std::vector<Adapter>> ReadAdapters() {
  std::vector<uint8_t> buf(1000);
  ULONG size = static_cast<ULONG>(buf.size());
  DWORD rc = GetAdaptersInfo(reinterpret_cast<IP_ADAPTER_INFO*>(buf.data()), &size);
  if (rc == ERROR_BUFFER_OVERFLOW) {
    buf.resize(size);
    rc = GetAdaptersInfo(reinterpret_cast<IP_ADAPTER_INFO*>(buf.data()), &size);
  }
  if (rc != ERROR_SUCCESS) return SysCallError("GetAdaptersInfo", rc);
  std::vector<Adapter> out;
  for (auto* a = reinterpret_cast<IP_ADAPTER_INFO*>(buf.data()); a; a = a->Next) {
    if ((a->Type != MIB_IF_TYPE_ETHERNET && a->Type != IF_TYPE_IEEE80211) || a->AddressLength != 6) continue;
    Adapter ad{a->Index, {}, {}, {}};
    std::memcpy(ad.mac.data(), a->Address, 6);
    for (IP_ADDR_STRING* s = &a->IpAddressList; s; s = s->Next) ad.addresses.push_back(s->IpAddress.String);
    for (IP_ADDR_STRING* s = &a->GatewayList; s; s = s->Next) ad.gateways.push_back(s->IpAddress.String);
    out.push_back(std::move(ad));
  }
  return out;
}

bool HasRealEntry(const std::vector<std::string>& list) {
  return std::any_of(list.begin(), list.end(), [](const std::string& s) { return !s.empty() && s != "0.0.0.0"; });
}

int64_t BestInterface(uint32_t address) {
  DWORD index = 0;
  if (GetBestInterface(address, &index) != NO_ERROR) return -1;
  return index;
}

std::optional<std::array<uint8_t, 6>> Arp(uint32_t dest, uint32_t src) {
  ULONG mac[2] = {0, 0};
  ULONG len = 8;
  if (SendARP(dest, src, mac, &len) != NO_ERROR || len < 6) return std::nullopt;
  std::array<uint8_t, 6> out{};
  std::memcpy(out.data(), mac, 6);
  return out;
}

}  // namespace

std::string GenerateSn() {
  std::string text;
  auto boards = Rows("SELECT SerialNumber, Product FROM Win32_BaseBoard", {"SerialNumber", "Product"});
  if (!boards.empty()) {
    text += boards[0]["SerialNumber"].text + boards[0]["Product"].text;
    auto bios = Rows("SELECT Version, ReleaseDate FROM Win32_BIOS", {"Version", "ReleaseDate"});
    if (!bios.empty()) text += bios[0]["Version"].text + bios[0]["ReleaseDate"].text;
  }
  std::string mac = GetMac();
  std::transform(mac.begin(), mac.end(), mac.begin(), [](unsigned char c) { return std::tolower(c); });
  return Md5UpperHex(text + mac);
}

std::string SignSn(const std::string& serial) {
  std::string text;
  wchar_t windir[MAX_PATH + 1];
  UINT n = GetWindowsDirectoryW(windir, MAX_PATH);
  if (n > 0 && n < MAX_PATH) {
    std::wstring root(windir, n);
    size_t slash = root.find_last_of(L"\\/");
    root = slash == std::wstring::npos ? root : root.substr(0, slash + 1);
    if (!root.empty() && root.back() != L'\\') root += L'\\';
    DWORD volume = 0;
    if (GetVolumeInformationW(root.c_str(), nullptr, 0, &volume, nullptr, nullptr, nullptr, 0)) {
      text += Sprintf("%08x", static_cast<uint32_t>(volume));
    }
  }
  HANDLE token = nullptr;
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<uint8_t> buf(size);
    LPWSTR sid_text = nullptr;
    if (size > 0 && GetTokenInformation(token, TokenUser, buf.data(), size, &size) &&
        ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid, &sid_text)) {
      text += Narrow(sid_text);
      LocalFree(sid_text);
    }
    CloseHandle(token);
  }
  text += serial;
  text += kSignSuffix;
  return Md5UpperHex(text);
}

std::string GetUserName() {
  wchar_t buf[257];
  DWORD len = 257;
  if (!::GetUserNameW(buf, &len) || len == 0) return "";
  std::string name = Narrow(std::wstring_view(buf, len - 1));
  size_t slash = name.rfind('\\');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

std::string ReadComputerName() {
  wchar_t buf[MAX_COMPUTERNAME_LENGTH + 1];
  DWORD len = MAX_COMPUTERNAME_LENGTH + 1;
  if (!::GetComputerNameW(buf, &len)) return "";
  return Narrow(std::wstring_view(buf, len));
}

bool IsAdmin() {
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID admins = nullptr;
  if (!AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                                &admins)) {
    return false;
  }
  bool found = false;
  HANDLE token = nullptr;
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    DWORD size = 0;
    GetTokenInformation(token, TokenGroups, nullptr, 0, &size);
    std::vector<uint8_t> buf(size);
    if (size > 0 && GetTokenInformation(token, TokenGroups, buf.data(), size, &size)) {
      auto* groups = reinterpret_cast<TOKEN_GROUPS*>(buf.data());
      for (DWORD i = 0; i < groups->GroupCount && !found; ++i) found = EqualSid(groups->Groups[i].Sid, admins);
    }
    CloseHandle(token);
  }
  FreeSid(admins);
  return found;
}

std::string GetMac() {
  auto [adapters, err] = ReadAdapters();
  if (err) return "";
  int64_t best_index = BestInterface(IpToDword(kProbeAddress));
  std::string best;
  std::vector<std::string> connected;
  for (const Adapter& a : adapters) {
    std::string mac = FormatMac(a.mac);
    if (static_cast<int64_t>(a.index) == best_index) best = mac;
    if (HasRealEntry(a.addresses) && HasRealEntry(a.gateways)) connected.push_back(mac);
  }
  if (!best.empty() && std::find(connected.begin(), connected.end(), best) != connected.end()) return best;
  if (!connected.empty()) return connected.front();
  return best;
}

std::string GetGwMac() {
  auto [adapters, err] = ReadAdapters();
  if (err) return "";
  for (const Adapter& a : adapters) {
    for (const std::string& gw : a.gateways) {
      uint32_t dest = IpToDword(gw);
      if (dest == 0) continue;
      for (const std::string& addr : a.addresses) {
        uint32_t src = IpToDword(addr);
        if (src == 0) continue;
        if (auto mac = Arp(dest, src)) return FormatMac(*mac);
      }
    }
  }
  return "";
}

std::string GetWin() {
  auto rows = Rows("SELECT Version, Caption, ServicePackMajorVersion FROM Win32_OperatingSystem",
                   {"Version", "Caption", "ServicePackMajorVersion"});
  if (rows.empty()) return "";
  WmiRow& os = rows[0];
  std::string text = os["Caption"].text;
  int major = 0;
  const std::string& version = os["Version"].text;
  if (!version.empty()) {
    text += " " + version;
    std::string head = version.substr(0, version.find('.'));
    if (!head.empty() && std::all_of(head.begin(), head.end(), ::isdigit)) major = std::stoi(head);
  }
  if (os["ServicePackMajorVersion"].number > 0) text += Sprintf(" SP%d", os["ServicePackMajorVersion"].number);
  if (major > 5) {
    auto arch = Rows("SELECT OSArchitecture FROM Win32_OperatingSystem", {"OSArchitecture"});
    if (!arch.empty()) text += " " + arch[0]["OSArchitecture"].text;
  }
  return text;
}

std::string GetVideo() {
  auto rows = Rows("SELECT Caption, DriverVersion FROM Win32_VideoController", {"Caption", "DriverVersion"});
  if (rows.empty()) return "";
  std::string text = rows[0]["Caption"].text;
  if (!rows[0]["DriverVersion"].text.empty()) text += " v" + rows[0]["DriverVersion"].text;
  return text;
}

std::string GetEnc() {
  return Sprintf("%d,%d,%d", GetSystemDefaultLCID(), GetUserDefaultLCID(), GetACP());
}

std::string GetProc() {
  auto rows = Rows("SELECT Name FROM Win32_Processor", {"Name"});
  return rows.empty() ? "" : rows[0]["Name"].text;
}

std::string GetMem() {
  auto rows = Rows("SELECT TotalPhysicalMemory FROM Win32_ComputerSystem", {"TotalPhysicalMemory"});
  if (rows.empty()) return "";
  return FormatMemory(rows[0]["TotalPhysicalMemory"].number);
}

std::vector<std::string> GetDisksSn() {
  std::vector<std::string> out;
  for (WmiRow& row : Rows("SELECT SerialNumber FROM Win32_DiskDrive", {"SerialNumber"})) {
    out.push_back(row["SerialNumber"].text);
  }
  return out;
}

}  // namespace nubrix::platform
