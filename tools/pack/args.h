// Command-line arguments of nubrix-pack: positional words and "--name value"
// or "--name=value" options.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/error.h"

namespace nubrix::packtool {

struct Args {
  std::vector<std::string> positional;
  std::map<std::string, std::string> options;

  bool Has(const std::string& name) const { return options.contains(name); }
  std::string Get(const std::string& name, const std::string& fallback = "") const;
  // A byte count such as 1048576, 512K or 4M; `fallback` when absent.
  Result<uint64_t> GetSize(const std::string& name, uint64_t fallback) const;
  Result<int64_t> GetInt(const std::string& name, int64_t fallback) const;
};

// Splits argv; `known` lists the options that take a value.
Result<Args> ParseArgs(const std::vector<std::string>& argv, const std::vector<std::string>& known);

}  // namespace nubrix::packtool
