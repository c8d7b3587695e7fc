// Command line of nubrix-devservice.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"

namespace nubrix::devservice {

struct StaticMount {
  std::string mount;   // e.g. "/distr/"
  std::string folder;
};

struct DohName {
  std::string name;
  std::string ip;
  uint32_t ttl = 300;
};

struct Options {
  std::string bind = "127.0.0.1";
  int port = 0;        // HTTPS and WSS; 0 picks a free port
  int admin_port = 0;  // plain HTTP admin API; 0 picks a free port
  std::string data_dir;                 // "" makes a temporary folder
  std::vector<std::string> cert_names;  // names the server certificate is for
  std::vector<StaticMount> statics;
  std::vector<std::string> rpc_paths;
  std::vector<std::string> ws_paths;
  std::string doh_path = "/resolve";
  std::vector<DohName> doh;
  int ws_ping_ms = 0;
  bool help = false;
};

Result<Options> ParseOptions(const std::vector<std::string>& args);
const char* Usage();

}  // namespace nubrix::devservice
