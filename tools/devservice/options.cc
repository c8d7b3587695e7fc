#include "options.h"

#include <charconv>

namespace nubrix::devservice {
namespace {

bool ParseInt(const std::string& s, int min, int max, int& out) {
  int v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || v < min || v > max) return false;
  out = v;
  return true;
}

// A mount point always starts with '/'; folders are mounted as subtrees.
std::string FolderMount(std::string m) {
  if (m.empty() || m[0] != '/') m.insert(m.begin(), '/');
  if (m.back() != '/') m.push_back('/');
  return m;
}

}  // namespace

const char* Usage() {
  return "usage: nubrix-devservice [flags]\n"
         "  --port N              HTTPS/WSS port (0: pick a free one)\n"
         "  --admin-port N        admin API port, plain HTTP (0: pick a free one)\n"
         "  --bind ADDR           listen address (default 127.0.0.1)\n"
         "  --data-dir DIR        where the test CA and certificates live (default: a temp folder)\n"
         "  --cert-name NAME      name of the server certificate, repeatable\n"
         "                        (default 127.0.0.1 and localhost)\n"
         "  --static /PREFIX=DIR  serve DIR under /PREFIX/ with Range support, repeatable\n"
         "  --distr DIR           same as --static /distr/=DIR (a folder made by nubrix-pack)\n"
         "  --rpc PATH            JSON-RPC endpoint, repeatable (default /api)\n"
         "  --ws PATH             WebSocket endpoint, repeatable (default /ws)\n"
         "  --ws-ping-ms N        ping every WebSocket client every N ms (0: off)\n"
         "  --doh NAME=IP[,TTL]   DNS-over-HTTPS answer, repeatable\n"
         "  --doh-path PATH       DNS-over-HTTPS endpoint (default /resolve)\n";
}

Result<Options> ParseOptions(const std::vector<std::string>& args) {
  Options o;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string flag = args[i];
    std::string value;
    bool has_value = false;
    if (size_t eq = flag.find('='); flag.starts_with("--") && eq != std::string::npos) {
      value = flag.substr(eq + 1);
      flag = flag.substr(0, eq);
      has_value = true;
    }
    if (flag == "--help" || flag == "-h") {
      o.help = true;
      continue;
    }
    auto need = [&]() -> bool {
      if (has_value) return true;
      if (i + 1 >= args.size()) return false;
      value = args[++i];
      return true;
    };
    if (!need()) return Error("flag " + flag + " needs a value");
    if (flag == "--port") {
      if (!ParseInt(value, 0, 65535, o.port)) return Error("bad --port: " + value);
    } else if (flag == "--admin-port") {
      if (!ParseInt(value, 0, 65535, o.admin_port)) return Error("bad --admin-port: " + value);
    } else if (flag == "--bind") {
      o.bind = value;
    } else if (flag == "--data-dir") {
      o.data_dir = value;
    } else if (flag == "--cert-name") {
      o.cert_names.push_back(value);
    } else if (flag == "--static") {
      size_t eq = value.find('=');
      if (eq == std::string::npos || eq == 0 || eq + 1 == value.size()) {
        return Error("bad --static, want /prefix=/folder: " + value);
      }
      o.statics.push_back({FolderMount(value.substr(0, eq)), value.substr(eq + 1)});
    } else if (flag == "--distr") {
      o.statics.push_back({"/distr/", value});
    } else if (flag == "--rpc") {
      if (value.empty() || value[0] != '/') return Error("bad --rpc path: " + value);
      o.rpc_paths.push_back(value);
    } else if (flag == "--ws") {
      if (value.empty() || value[0] != '/') return Error("bad --ws path: " + value);
      o.ws_paths.push_back(value);
    } else if (flag == "--ws-ping-ms") {
      if (!ParseInt(value, 0, 3600000, o.ws_ping_ms)) return Error("bad --ws-ping-ms: " + value);
    } else if (flag == "--doh-path") {
      if (value.empty() || value[0] != '/') return Error("bad --doh-path: " + value);
      o.doh_path = value;
    } else if (flag == "--doh") {
      size_t eq = value.find('=');
      if (eq == std::string::npos || eq == 0) return Error("bad --doh, want name=ip[,ttl]: " + value);
      DohName d{value.substr(0, eq), value.substr(eq + 1)};
      if (size_t comma = d.ip.find(','); comma != std::string::npos) {
        int ttl = 0;
        if (!ParseInt(d.ip.substr(comma + 1), 0, 1 << 30, ttl)) return Error("bad --doh ttl: " + value);
        d.ttl = static_cast<uint32_t>(ttl);
        d.ip.resize(comma);
      }
      if (d.ip.empty()) return Error("bad --doh, want name=ip[,ttl]: " + value);
      o.doh.push_back(std::move(d));
    } else {
      return Error("unknown flag " + flag);
    }
  }
  if (o.cert_names.empty()) o.cert_names = {"127.0.0.1", "localhost"};
  if (o.rpc_paths.empty()) o.rpc_paths = {"/api"};
  if (o.ws_paths.empty()) o.ws_paths = {"/ws"};
  return o;
}

}  // namespace nubrix::devservice
