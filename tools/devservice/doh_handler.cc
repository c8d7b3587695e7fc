/*
 * Keeps DNS records in a mutex-guarded map and answers JSON lookups from it. Add, Remove and
 * Lookup pass names through CanonicalName, so spellings that differ in case or trailing dots reach
 * the same entry. Handle checks the method, then the name, then the type, and gets a copy of the
 * records from Lookup, so the lock is not held while the reply is built.
 */
#include "doh_handler.h"

#include <cctype>
#include <charconv>

namespace nubrix::devservice {
namespace {

// "A", "AAAA", "CNAME" or a number; 0 when unknown.
uint16_t TypeNumber(const std::string& t) {
  static const std::map<std::string, uint16_t> kNames = {{"A", 1}, {"NS", 2}, {"CNAME", 5}, {"MX", 15},
                                                         {"TXT", 16}, {"AAAA", 28}};
  std::string upper;
  for (char c : t) upper.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  if (auto it = kNames.find(upper); it != kNames.end()) return it->second;
  // A number must fill the whole string and fit 16 bits: "28" gives 28, while "1x", "70000" and an
  // empty string give 0, which Handle turns into a 400.
  unsigned v = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || p != t.data() + t.size() || v > 65535) return 0;
  return static_cast<uint16_t>(v);
}

}  // namespace

std::string CanonicalName(std::string_view name) {
  std::string s;
  for (char c : name) s.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  while (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

void DohTable::Add(DohRecord r, bool append) {
  std::lock_guard lock(mu_);
  r.name = CanonicalName(r.name);
  auto& list = names_[r.name];
  // Without append, all earlier records of the name go, whatever their type, so keeping an A and
  // an AAAA record for one host needs append on the second call.
  if (!append) list.clear();
  list.push_back(std::move(r));
}

void DohTable::Remove(const std::string& name) {
  std::lock_guard lock(mu_);
  names_.erase(CanonicalName(name));
}

void DohTable::ClearAll() {
  std::lock_guard lock(mu_);
  names_.clear();
}

std::vector<DohRecord> DohTable::List() const {
  std::lock_guard lock(mu_);
  std::vector<DohRecord> out;
  for (const auto& [name, list] : names_) out.insert(out.end(), list.begin(), list.end());
  return out;
}

std::optional<std::vector<DohRecord>> DohTable::Lookup(const std::string& name) const {
  std::lock_guard lock(mu_);
  auto it = names_.find(CanonicalName(name));
  if (it == names_.end()) return std::nullopt;
  return it->second;
}

Response DohHandler::Handle(const Request& req, std::stop_token) {
  if (req.method != "GET") return Response::Text(405, "method not allowed\n");
  auto name = req.Query("name");
  if (!name || name->empty()) {
    return Response::Json(400, {{"Status", 2}, {"Comment", "missing name"}});
  }
  uint16_t type = TypeNumber(req.Query("type").value_or("A"));
  if (type == 0) return Response::Json(400, {{"Status", 2}, {"Comment", "bad type"}});

  std::string fqdn = CanonicalName(*name) + ".";
  auto records = table_.Lookup(*name);
  nlohmann::ordered_json reply = {{"Status", records ? 0 : 3}, {"TC", false}, {"RD", true},
                                  {"RA", true},                 {"AD", false}, {"CD", false},
                                  {"Question", {{{"name", fqdn}, {"type", type}}}}};
  if (records) {
    // A resolver answers the asked type and the aliases leading to it.
    nlohmann::ordered_json answer = nlohmann::ordered_json::array();
    for (const auto& r : *records) {
      if (r.type != type && r.type != 5) continue;
      answer.push_back({{"name", fqdn}, {"type", r.type}, {"TTL", r.ttl}, {"data", r.data}});
    }
    // A known name without a usable record keeps Status 0 and gets no Answer member: with one A
    // record stored, a query for AAAA ends here, while an unknown name gets Status 3. Both go out
    // with HTTP status 200.
    if (!answer.empty()) reply["Answer"] = std::move(answer);
  }
  Response r = Response::Json(200, reply);
  return r;
}

}  // namespace nubrix::devservice
