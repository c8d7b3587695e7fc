// Command-line parsing with the rules of Go's flag package, which users and
// the service's other programs already rely on: one or two dashes, a value
// after a blank or "=", bool flags only take "=value", parsing stops at the
// first non-flag argument or "--", -h/-help print the usage.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace nubrix::app {

class FlagSet {
 public:
  explicit FlagSet(std::string program_name) : name_(std::move(program_name)) {}

  void StringVar(std::string* target, std::string name, std::string def, std::string usage);
  void IntVar(int64_t* target, std::string name, int64_t def, std::string usage);
  void BoolVar(bool* target, std::string name, bool def, std::string usage);
  // A text flag that takes one of `choices` only; any other value is a bad
  // command line.
  void ChoiceVar(std::string* target, std::string name, std::string def, std::vector<std::string> choices,
                 std::string usage);

  enum class Outcome { kOk, kHelp, kError };
  struct ParseResult {
    Outcome outcome = Outcome::kOk;
    // What Go prints on the error output: the error line (if any) followed
    // by the usage text; empty on success.
    std::string output;
    // Arguments left after the flags.
    std::vector<std::string> rest;
  };
  ParseResult Parse(const std::vector<std::string>& args);

  // "Usage of <program>:" and one entry per flag, sorted by name.
  std::string Usage() const;

 private:
  struct Flag {
    std::string name;
    std::string usage;
    std::string def_text;
    enum class Kind { kString, kInt, kBool } kind;
    std::function<Error(std::string_view)> set;
  };

  std::string name_;
  std::map<std::string, Flag> flags_;
};

// Go's strconv.ParseBool.
Result<bool> ParseGoBool(std::string_view s);
// Go's strconv.ParseInt(s, 0, 64): sign, 0x/0o/0b/0 prefixes and "_"
// separators; errors are "parse error" or "value out of range".
Result<int64_t> ParseGoInt(std::string_view s);

}  // namespace nubrix::app
