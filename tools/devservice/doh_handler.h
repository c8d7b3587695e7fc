// DNS-over-HTTPS in the JSON form of public resolvers:
// GET /resolve?name=host&type=A answers the names configured here.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "handler.h"

namespace nubrix::devservice {

struct DohRecord {
  std::string name;
  uint16_t type = 1;  // 1 = A; others (e.g. 5 = CNAME) let tests answer without an address
  uint32_t ttl = 300;
  std::string data;
};

// Lower case without the trailing dot: the form names are stored under.
std::string CanonicalName(std::string_view name);

class DohTable {
 public:
  void Add(DohRecord r, bool append);
  void Remove(const std::string& name);
  void ClearAll();
  std::vector<DohRecord> List() const;
  // nullopt for an unknown name (NXDOMAIN).
  std::optional<std::vector<DohRecord>> Lookup(const std::string& name) const;

 private:
  mutable std::mutex mu_;  // guards names_
  std::map<std::string, std::vector<DohRecord>> names_;
};

class DohHandler : public Handler {
 public:
  explicit DohHandler(DohTable& table) : table_(table) {}
  Response Handle(const Request& req, std::stop_token st) override;

 private:
  DohTable& table_;
};

}  // namespace nubrix::devservice
