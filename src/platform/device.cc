// The parts of device identity with the same rules on every platform.
#include "platform/device.h"

#include <cctype>
#include <cstring>
#include <mutex>

#include "platform/registry/registry.h"
#include "platform/registry/registry_md5.h"
#include "base/gofmt.h"

namespace nubrix::platform {
namespace {

std::mutex g_sn_mu;
std::optional<std::string> g_sn;

}  // namespace

std::string GetSN() {
  std::lock_guard lk(g_sn_mu);
  if (g_sn) return *g_sn;
  auto [key, err] = CreateRegistryKey(RegistryRoot::kCurrentUser, kAgentRegistryKey);
  if (!err) {
    auto [serial, serr] = key.GetString("serialNumber");
    if (!serr) {
      g_sn = serial;
      auto [check, cerr] = key.GetString("userId");
      if (!cerr && check == SignSn(serial)) return serial;
    }
  }
  std::string serial = GenerateSn();
  g_sn = serial;
  if (!err) {
    constexpr std::string_view kWhy = "a failed write only means a new serial at the next start";
    IgnoreError(key.SetString("serialNumber", serial), kWhy);
    IgnoreError(key.SetString("userId", SignSn(serial)), kWhy);
  }
  return serial;
}

void ResetSnForTest() {
  std::lock_guard lk(g_sn_mu);
  g_sn.reset();
}

std::string FormatMac(const std::array<uint8_t, 6>& m) {
  return Sprintf("%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
}

std::string FormatMemory(uint64_t bytes) {
  if (bytes == 0) return "";
  return Sprintf("%0.1fGb", static_cast<double>(bytes) / static_cast<double>(1ull << 30));
}

uint32_t IpToDword(const std::string& address) {
  uint8_t bytes[4];
  size_t pos = 0;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (pos >= address.size() || address[pos] != '.') return 0;
      ++pos;
    }
    size_t start = pos;
    unsigned value = 0;
    while (pos < address.size() && address[pos] >= '0' && address[pos] <= '9' && pos - start < 3) {
      value = value * 10 + static_cast<unsigned>(address[pos] - '0');
      ++pos;
    }
    if (pos == start || value > 255) return 0;
    bytes[i] = static_cast<uint8_t>(value);
  }
  if (pos != address.size()) return 0;
  uint32_t v = 0;
  std::memcpy(&v, bytes, 4);
  return v;
}

std::string Md5UpperHex(const std::string& data) {
  std::string hex = RegistryMd5Hex(data);
  for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return hex;
}

}  // namespace nubrix::platform
