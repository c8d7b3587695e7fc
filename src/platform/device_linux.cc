// Device identity from the kernel's own tables: DMI for the board and
// firmware, the route and neighbour tables for the adapters, sysfs for video
// and disks, /proc for processor and memory.
#include <arpa/inet.h>
#include <grp.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <net/if.h>
#include <pwd.h>
#include <sys/statfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <tuple>
#include <cctype>
#include <sstream>

#include "platform/device.h"
#include "platform/locale_linux.h"
#include "platform/posix_util_linux.h"
#include "base/gofmt.h"

namespace nubrix::platform {
namespace {

// The fixed public address whose route picks the adapter in use (a public
// DNS resolver).
constexpr char kProbeAddress[] = "8.8.8.8";
// Only this check uses it; changing it invalidates every stored serial.
constexpr char kSignSuffix[] = "nx";

constexpr uint32_t kRtfUp = 0x1;
constexpr uint32_t kRtfGateway = 0x2;

struct Route {
  std::string iface;
  uint32_t dest;
  uint32_t gateway;
  uint32_t flags;
  uint32_t metric;
  uint32_t mask;
};

std::vector<Route> ReadRoutes() {
  std::vector<Route> routes;
  auto [text, err] = ReadFileText("/proc/net/route");
  if (err) return routes;
  std::istringstream in(text);
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    Route r{};
    std::string dest, gw, flags, refcnt, use, metric, mask;
    if (!(ls >> r.iface >> dest >> gw >> flags >> refcnt >> use >> metric >> mask)) continue;
    // The table prints the addresses as host-order hex of network-order words.
    r.dest = static_cast<uint32_t>(std::stoul(dest, nullptr, 16));
    r.gateway = static_cast<uint32_t>(std::stoul(gw, nullptr, 16));
    r.flags = static_cast<uint32_t>(std::stoul(flags, nullptr, 16));
    r.metric = static_cast<uint32_t>(std::stoul(metric));
    r.mask = static_cast<uint32_t>(std::stoul(mask, nullptr, 16));
    if (r.flags & kRtfUp) routes.push_back(r);
  }
  return routes;
}

std::string DwordToIp(uint32_t v) {
  uint8_t b[4];
  std::memcpy(b, &v, 4);
  return Sprintf("%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
}

// The interface of the longest matching route with the lowest metric.
std::string BestInterface(const std::vector<Route>& routes, uint32_t target) {
  const Route* best = nullptr;
  for (const Route& r : routes) {
    if ((target & r.mask) != (r.dest & r.mask)) continue;
    if (!best || __builtin_popcount(r.mask) > __builtin_popcount(best->mask) ||
        (r.mask == best->mask && r.metric < best->metric)) {
      best = &r;
    }
  }
  return best ? best->iface : "";
}

struct Adapter {
  std::string name;
  std::array<uint8_t, 6> mac{};
  std::vector<uint32_t> addresses;  // IPv4, network order as in memory
  std::vector<uint32_t> gateways;
};

bool ParseMac(const std::string& text, std::array<uint8_t, 6>& mac) {
  unsigned v[6];
  if (std::sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6) {
    return false;
  }
  for (int i = 0; i < 6; ++i) mac[i] = static_cast<uint8_t>(v[i]);
  return std::any_of(mac.begin(), mac.end(), [](uint8_t b) { return b != 0; });
}

// Ethernet and wireless adapters (type 1 in sysfs covers both), in the
// kernel's interface order.
std::vector<Adapter> ReadAdapters(const std::vector<Route>& routes) {
  std::vector<Adapter> out;
  struct if_nameindex* list = ::if_nameindex();
  if (!list) return out;
  std::vector<std::string> names;
  for (struct if_nameindex* p = list; p->if_index != 0; ++p) names.push_back(p->if_name);
  if_freenameindex(list);

  for (const std::string& name : names) {
    std::string base = "/sys/class/net/" + name;
    if (ReadFirstLine(base + "/type") != "1") continue;
    Adapter a;
    a.name = name;
    if (!ParseMac(ReadFirstLine(base + "/address"), a.mac)) continue;
    for (const Route& r : routes) {
      if (r.iface == name && (r.flags & kRtfGateway) && r.gateway != 0) a.gateways.push_back(r.gateway);
    }
    out.push_back(std::move(a));
  }
  ifaddrs* ifa = nullptr;
  if (getifaddrs(&ifa) == 0) {
    for (ifaddrs* p = ifa; p; p = p->ifa_next) {
      if (!p->ifa_addr || p->ifa_addr->sa_family != AF_INET) continue;
      uint32_t addr = 0;
      std::memcpy(&addr, &reinterpret_cast<sockaddr_in*>(p->ifa_addr)->sin_addr, 4);
      for (Adapter& a : out) {
        if (a.name == p->ifa_name && addr != 0) a.addresses.push_back(addr);
      }
    }
    freeifaddrs(ifa);
  }
  return out;
}

// The gateway's MAC from the kernel's neighbour table (complete entries).
std::string NeighbourMac(const std::string& iface, uint32_t ip) {
  auto [text, err] = ReadFileText("/proc/net/arp");
  if (err) return "";
  std::istringstream in(text);
  std::string line;
  std::getline(in, line);
  std::string want = DwordToIp(ip);
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string addr, hwtype, flags, hw, mask, dev;
    if (!(ls >> addr >> hwtype >> flags >> hw >> mask >> dev)) continue;
    std::array<uint8_t, 6> mac{};
    if (addr == want && dev == iface && (std::stoul(flags, nullptr, 16) & 0x2) && ParseMac(hw, mac)) {
      return FormatMac(mac);
    }
  }
  return "";
}

std::string Trimmed(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  return s.substr(i);
}

std::string Dmi(const char* name) { return ReadFirstLine(std::string("/sys/class/dmi/id/") + name); }

std::vector<std::string> SortedDir(const std::string& path) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(path.c_str())) {
    while (dirent* e = ::readdir(d)) {
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The name of a PCI device from the pci.ids database when one is installed.
std::string PciName(const std::string& vendor, const std::string& device) {
  for (const char* db : {"/usr/share/misc/pci.ids", "/usr/share/hwdata/pci.ids"}) {
    auto [text, err] = ReadFileText(db);
    if (err) continue;
    std::istringstream in(text);
    std::string line;
    std::string vendor_name;
    bool in_vendor = false;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      if (line[0] != '\t') {
        if (in_vendor) break;
        if (line.rfind(vendor + "  ", 0) == 0) {
          in_vendor = true;
          vendor_name = line.substr(vendor.size() + 2);
        }
        continue;
      }
      if (in_vendor && line.size() > 1 && line[1] != '\t' && line.rfind("\t" + device + "  ", 0) == 0) {
        return vendor_name + " " + line.substr(device.size() + 3);
      }
    }
    if (in_vendor) return vendor_name;
  }
  return "";
}

}  // namespace

std::string GenerateSn() {
  std::string text;
  std::string board_serial = Dmi("board_serial");
  std::string board_name = Dmi("board_name");
  if (!board_serial.empty() || !board_name.empty()) {
    text += board_serial + board_name;
    std::string bios_version = Dmi("bios_version");
    std::string bios_date = Dmi("bios_date");
    text += bios_version + bios_date;
  }
  std::string mac = GetMac();
  std::transform(mac.begin(), mac.end(), mac.begin(), [](unsigned char c) { return std::tolower(c); });
  return Md5UpperHex(text + mac);
}

std::string SignSn(const std::string& serial) {
  std::string text;
  // The root file system's identity stands for the system volume's serial.
  struct statfs fs{};
  if (::statfs("/", &fs) == 0) {
    int v[2];
    std::memcpy(v, &fs.f_fsid, sizeof v);
    text += Sprintf("%08x%08x", static_cast<uint32_t>(v[0]), static_cast<uint32_t>(v[1]));
  }
  // The user id stands for the account's security identifier.
  text += Sprintf("%d", ::getuid());
  text += serial;
  text += kSignSuffix;
  return Md5UpperHex(text);
}

std::string GetUserName() {
  passwd* pw = ::getpwuid(::geteuid());
  return pw && pw->pw_name ? pw->pw_name : "";
}

std::string ReadComputerName() {
  char buf[256] = {};
  if (::gethostname(buf, sizeof(buf) - 1) != 0) return "";
  return buf;
}

bool IsAdmin() {
  if (::geteuid() == 0) return true;
  int n = ::getgroups(0, nullptr);
  if (n <= 0) return false;
  std::vector<gid_t> groups(static_cast<size_t>(n));
  n = ::getgroups(n, groups.data());
  if (n < 0) return false;
  groups.resize(static_cast<size_t>(n));
  for (const char* name : {"sudo", "wheel", "admin"}) {
    group* g = ::getgrnam(name);
    if (g && std::find(groups.begin(), groups.end(), g->gr_gid) != groups.end()) return true;
  }
  return false;
}

std::string GetMac() {
  std::vector<Route> routes = ReadRoutes();
  std::string best_iface = BestInterface(routes, IpToDword(kProbeAddress));
  std::string best;
  std::vector<std::string> connected;
  for (const Adapter& a : ReadAdapters(routes)) {
    std::string mac = FormatMac(a.mac);
    if (a.name == best_iface) best = mac;
    if (!a.addresses.empty() && !a.gateways.empty()) connected.push_back(mac);
  }
  if (!best.empty() && std::find(connected.begin(), connected.end(), best) != connected.end()) return best;
  if (!connected.empty()) return connected.front();
  return best;
}

std::string GetGwMac() {
  for (const Adapter& a : ReadAdapters(ReadRoutes())) {
    if (a.addresses.empty()) continue;
    for (uint32_t gw : a.gateways) {
      std::string mac = NeighbourMac(a.name, gw);
      if (!mac.empty()) return mac;
    }
  }
  return "";
}

std::string GetWin() {
  std::string caption;
  Result<std::string> release = ReadFileText("/etc/os-release");
  if (release.err) release = ReadFileText("/usr/lib/os-release");
  const std::string& text = release.value;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
    caption = line.substr(12);
    if (caption.size() >= 2 && (caption.front() == '"' || caption.front() == '\'')) {
      caption = caption.substr(1, caption.size() - 2);
    }
  }
  utsname u{};
  if (::uname(&u) != 0) return caption;
  std::string out = caption.empty() ? u.sysname : caption;
  out += std::string(" ") + u.release + " " + u.machine;
  return out;
}

std::string GetVideo() {
  for (const std::string& card : SortedDir("/sys/class/drm")) {
    if (card.rfind("card", 0) != 0 || card.find('-') != std::string::npos) continue;
    std::string dev = "/sys/class/drm/" + card + "/device";
    std::string vendor = ReadFirstLine(dev + "/vendor");
    std::string device = ReadFirstLine(dev + "/device");
    std::string driver;
    char buf[512];
    ssize_t n = ::readlink((dev + "/driver").c_str(), buf, sizeof buf - 1);
    if (n > 0) driver = std::filesystem::path(std::string(buf, static_cast<size_t>(n))).filename().string();
    if (vendor.size() > 2) vendor = vendor.substr(2);  // "0x8086"
    if (device.size() > 2) device = device.substr(2);
    std::string caption = PciName(vendor, device);
    if (caption.empty() && !vendor.empty()) caption = Sprintf("PCI %s:%s", vendor, device);
    if (caption.empty()) caption = driver;
    if (caption.empty()) continue;
    std::string version = driver.empty() ? "" : ReadFirstLine("/sys/module/" + driver + "/version");
    if (!version.empty()) caption += " v" + version;
    return caption;
  }
  return "";
}

std::string GetEnc() {
  WindowsLocale sys = WindowsLocaleFor(LocaleNameFromPosix(PosixSystemLocale()));
  WindowsLocale user = WindowsLocaleFor(LocaleNameFromPosix(PosixUserLocale()));
  return Sprintf("%d,%d,%d", sys.lcid, user.lcid, sys.ansi_code_page);
}

std::string GetProc() {
  auto [text, err] = ReadFileText("/proc/cpuinfo");
  if (err) return "";
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("model name", 0) == 0 || line.rfind("Model", 0) == 0) {
      size_t colon = line.find(':');
      if (colon != std::string::npos) return Trimmed(line.substr(colon + 1));
    }
  }
  return "";
}

std::string GetMem() {
  auto [text, err] = ReadFileText("/proc/meminfo");
  if (err) return "";
  std::istringstream in(text);
  std::string key;
  uint64_t kb = 0;
  std::string unit;
  while (in >> key >> kb >> unit) {
    if (key == "MemTotal:") return FormatMemory(kb * 1024);
  }
  return "";
}

std::vector<std::string> GetDisksSn() {
  std::vector<std::string> serials;
  for (const std::string& dev : SortedDir("/sys/block")) {
    std::string base = "/sys/block/" + dev;
    // Only disks backed by a device (no loop, RAM or mapper devices).
    if (::access((base + "/device").c_str(), F_OK) != 0) continue;
    if (dev.rfind("loop", 0) == 0 || dev.rfind("ram", 0) == 0 || dev.rfind("zram", 0) == 0) continue;
    std::string serial;
    for (const char* p : {"/device/serial", "/serial", "/device/vpd_pg80"}) {
      auto [text, err] = ReadFileText(base + p);
      if (err) continue;
      if (std::string(p) == "/device/vpd_pg80") {
        // The unit serial number page: a four-byte header, then the text.
        text = text.size() > 4 ? text.substr(4) : "";
      }
      while (!text.empty() && (text.back() == '\n' || text.back() == '\0')) text.pop_back();
      serial = text;
      break;
    }
    serials.push_back(serial);
  }
  return serials;
}

}  // namespace nubrix::platform
