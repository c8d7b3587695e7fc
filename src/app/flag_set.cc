/*
 * Parses command-line flags into variables the caller owns. Registering a flag writes its default
 * to the target at once and stores a setter under its name; Parse then walks the arguments and
 * calls these setters up to the first failure, and Usage prints the same table as help. Setters
 * keep bare pointers, so the targets must outlive every Parse call. Numbers and booleans follow
 * Go's literal forms.
 */
#include "app/flag_set.h"

#include <algorithm>

#include "base/gofmt.h"

namespace nubrix::app {

namespace {

const Error kParseError("parse error");
const Error kRangeError("value out of range");

// Lowercases ASCII letters and leaves digits alone, but alters some other characters, so compare
// the result only with letters.
char Lower(char c) { return static_cast<char>(c | 0x20); }

// Underscores may only stand between digits, or between a base prefix and a
// digit.
bool UnderscoreOk(std::string_view s) {
  // Holds the class of the last character: '^' for the start, '0' for a digit or base prefix, '_'
  // for an underscore, '!' for anything else. So 0x_1F and 1_000 pass, while _1, 1__0 and 1_ do
  // not.
  char saw = '^';
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' && (Lower(s[1]) == 'b' || Lower(s[1]) == 'o' || Lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = Lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && Lower(c) >= 'a' && Lower(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

Result<uint64_t> ParseGoUint(std::string_view s) {
  if (s.empty()) return kParseError;
  const std::string_view s0 = s;
  unsigned base = 10;
  // The prefix picks the base: 0x1F is 31, 0b101 is 5, and 0o17 and 017 are both 15. A bare "0x"
  // takes the last branch and fails on its x as an octal digit. A lone "0" leaves no digits and
  // yields 0.
  if (s[0] == '0') {
    if (s.size() >= 3 && Lower(s[1]) == 'b') {
      base = 2;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && Lower(s[1]) == 'o') {
      base = 8;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && Lower(s[1]) == 'x') {
      base = 16;
      s.remove_prefix(2);
    } else {
      base = 8;
      s.remove_prefix(1);
    }
  }
  const uint64_t max_val = UINT64_MAX;
  // The smallest n for which n * base no longer fits in 64 bits; 1844674407370955162 for base 10.
  const uint64_t cutoff = max_val / base + 1;
  uint64_t n = 0;
  bool underscores = false;
  for (char c : s) {
    unsigned d;
    if (c == '_') {
      underscores = true;
      continue;
    } else if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if (Lower(c) >= 'a' && Lower(c) <= 'z') {
      d = static_cast<unsigned>(Lower(c) - 'a' + 10);
    } else {
      return kParseError;
    }
    if (d >= base) return kParseError;
    if (n >= cutoff) return kRangeError;
    n *= base;
    uint64_t n1 = n + d;
    // The product can fit while the sum wraps: 18446744073709551610 plus 5 is the maximum, plus 6
    // becomes 0.
    if (n1 < n) return kRangeError;
    n = n1;
  }
  // Checks the text with its prefix, because an underscore right after 0x is allowed but a leading
  // one is not.
  if (underscores && !UnderscoreOk(s0)) return kParseError;
  return n;
}

}  // namespace

Result<bool> ParseGoBool(std::string_view s) {
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (s == t) return true;
  }
  for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (s == f) return Result<bool>(false);
  }
  return kParseError;
}

Result<int64_t> ParseGoInt(std::string_view s) {
  if (s.empty()) return kParseError;
  bool neg = false;
  std::string_view digits = s;
  if (digits[0] == '+') {
    digits.remove_prefix(1);
  } else if (digits[0] == '-') {
    neg = true;
    digits.remove_prefix(1);
  }
  auto [un, err] = ParseGoUint(digits);
  if (err) return err;
  // The negative side reaches one further: -9223372036854775808 is accepted, 9223372036854775808
  // is out of range.
  const uint64_t cutoff = uint64_t{1} << 63;
  if (!neg && un >= cutoff) return kRangeError;
  if (neg && un > cutoff) return kRangeError;
  // Two's complement makes -(1<<63) come out right as well.
  return neg ? static_cast<int64_t>(~un + 1) : static_cast<int64_t>(un);
}

void FlagSet::StringVar(std::string* target, std::string name, std::string def, std::string usage) {
  *target = def;
  flags_[name] = Flag{name, std::move(usage), def, Flag::Kind::kString, [target](std::string_view v) {
                        *target = std::string(v);
                        return Error();
                      }};
}

void FlagSet::ChoiceVar(std::string* target, std::string name, std::string def, std::vector<std::string> choices,
                        std::string usage) {
  *target = def;
  flags_[name] = Flag{name, std::move(usage), def, Flag::Kind::kString,
                      [target, choices = std::move(choices)](std::string_view v) {
                        // Only values from the command line are checked, by exact match; the
                        // default is stored as given.
                        if (std::find(choices.begin(), choices.end(), v) == choices.end()) {
                          return Error("not a mode");
                        }
                        *target = std::string(v);
                        return Error();
                      }};
}

void FlagSet::IntVar(int64_t* target, std::string name, int64_t def, std::string usage) {
  *target = def;
  flags_[name] = Flag{name, std::move(usage), std::to_string(def), Flag::Kind::kInt, [target](std::string_view v) {
                        auto [n, err] = ParseGoInt(v);
                        // A refused value leaves the target as it was.
                        if (err) return err;
                        *target = n;
                        return Error();
                      }};
}

void FlagSet::BoolVar(bool* target, std::string name, bool def, std::string usage) {
  *target = def;
  flags_[name] = Flag{name, std::move(usage), def ? "true" : "false", Flag::Kind::kBool,
                      [target](std::string_view v) {
                        auto [b, err] = ParseGoBool(v);
                        if (err) return err;
                        *target = b;
                        return Error();
                      }};
}

std::string FlagSet::Usage() const {
  std::string out = Sprintf("Usage of %s:\n", name_);
  for (const auto& [name, f] : flags_) {
    std::string line = "  -" + name;
    if (f.kind == Flag::Kind::kString) line += " string";
    if (f.kind == Flag::Kind::kInt) line += " int";
    // One-letter bool flags keep their help on the same line.
    line += line.size() <= 4 ? "\t" : "\n    \t";
    for (char c : f.usage) {
      line += c;
      if (c == '\n') line += "    \t";
    }
    // A default equal to the type's zero value is not shown in the help.
    bool zero = (f.kind == Flag::Kind::kString && f.def_text.empty()) ||
                (f.kind == Flag::Kind::kInt && f.def_text == "0") ||
                (f.kind == Flag::Kind::kBool && f.def_text == "false");
    if (!zero) {
      line += f.kind == Flag::Kind::kString ? Sprintf(" (default %q)", f.def_text)
                                            : Sprintf(" (default %v)", f.def_text);
    }
    out += line + "\n";
  }
  return out;
}

FlagSet::ParseResult FlagSet::Parse(const std::vector<std::string>& args) {
  ParseResult r;
  // Flags set before the failing one keep their new values in the targets, and rest stays empty.
  auto fail = [&](std::string msg) {
    r.outcome = Outcome::kError;
    r.output = msg + "\n" + Usage();
    return r;
  };
  size_t i = 0;
  while (i < args.size()) {
    const std::string& s = args[i];
    // The first argument that is no flag ends the parsing, and so does a lone "-"; it and all that
    // follow go to rest.
    if (s.size() < 2 || s[0] != '-') break;
    size_t minuses = 1;
    if (s[1] == '-') {
      minuses = 2;
      if (s.size() == 2) {  // "--" ends the flags and is consumed
        ++i;
        break;
      }
    }
    std::string name = s.substr(minuses);
    if (name.empty() || name[0] == '-' || name[0] == '=') return fail("bad flag syntax: " + s);
    ++i;
    bool has_value = false;
    std::string value;
    if (auto eq = name.find('=', 1); eq != std::string::npos) {
      value = name.substr(eq + 1);
      has_value = true;
      name.resize(eq);
    }
    auto it = flags_.find(name);
    if (it == flags_.end()) {
      // Reached only when no flag of that name is registered, so a program can define its own -h
      // or -help.
      if (name == "help" || name == "h") {
        r.outcome = Outcome::kHelp;
        r.output = Usage();
        return r;
      }
      return fail("flag provided but not defined: -" + name);
    }
    Flag& f = it->second;
    // A boolean never takes the next argument: "-silent false" sets true and leaves "false" as the
    // first plain argument. Turning it off needs "-silent=false".
    if (f.kind == Flag::Kind::kBool) {
      if (has_value) {
        if (Error err = f.set(value)) {
          return fail(Sprintf("invalid boolean value %q for -%s: %v", value, name, err));
        }
      } else {
        IgnoreError(f.set("true"), "a boolean flag always takes \"true\"");
      }
      continue;
    }
    // The next argument is taken whatever it looks like, so "-branch -silent" sets branch to
    // "-silent". With "-branch=" the value is present but empty, and nothing more is consumed.
    if (!has_value && i < args.size()) {
      value = args[i++];
      has_value = true;
    }
    if (!has_value) return fail("flag needs an argument: -" + name);
    if (Error err = f.set(value)) return fail(Sprintf("invalid value %q for flag -%s: %v", value, name, err));
  }
  r.rest.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return r;
}

}  // namespace nubrix::app
