#include "args.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

#include "base/gofmt.h"

namespace nubrix::packtool {

std::string Args::Get(const std::string& name, const std::string& fallback) const {
  auto it = options.find(name);
  return it == options.end() ? fallback : it->second;
}

Result<uint64_t> Args::GetSize(const std::string& name, uint64_t fallback) const {
  if (!Has(name)) return fallback;
  std::string v = Get(name);
  uint64_t mult = 1;
  if (!v.empty()) {
    char s = static_cast<char>(std::toupper(static_cast<unsigned char>(v.back())));
    if (s == 'K') mult = 1 << 10;
    if (s == 'M') mult = 1 << 20;
    if (s == 'G') mult = 1 << 30;
    if (mult != 1) v.pop_back();
  }
  if (v.empty() || !std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; }) || v.size() > 12) {
    return Errorf("--%s: not a size: %q", name, Get(name));
  }
  uint64_t n = std::stoull(v);
  if (n > UINT64_MAX / mult) return Errorf("--%s: not a size: %q", name, Get(name));
  return n * mult;
}

Result<int64_t> Args::GetInt(const std::string& name, int64_t fallback) const {
  if (!Has(name)) return fallback;
  const std::string v = Get(name);
  size_t start = (!v.empty() && v[0] == '-') ? 1 : 0;
  if (v.size() == start || v.size() > 10 ||
      !std::all_of(v.begin() + start, v.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return Errorf("--%s: not a number: %q", name, v);
  }
  return std::stoll(v);
}

Result<Args> ParseArgs(const std::vector<std::string>& argv, const std::vector<std::string>& known) {
  Args a;
  for (size_t i = 0; i < argv.size(); ++i) {
    const std::string& w = argv[i];
    if (w.rfind("--", 0) != 0) {
      a.positional.push_back(w);
      continue;
    }
    std::string name = w.substr(2), value;
    size_t eq = name.find('=');
    bool inline_value = eq != std::string::npos;
    if (inline_value) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    if (std::find(known.begin(), known.end(), name) == known.end()) return Errorf("unknown option --%s", name);
    if (!inline_value) {
      if (i + 1 >= argv.size()) return Errorf("option --%s needs a value", name);
      value = argv[++i];
    }
    a.options[name] = value;
  }
  return a;
}

}  // namespace nubrix::packtool
