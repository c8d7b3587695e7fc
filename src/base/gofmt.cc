#include "base/gofmt.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "base/utf8.h"

namespace nubrix {
namespace {

struct Spec {
  bool minus = false, plus = false, sharp = false, space = false, zero = false;
  int width = -1;
  int prec = -1;
  char verb = 'v';
};

std::string TypeName(const FmtArg::Value& v) {
  struct V {
    std::string operator()(const FmtArg::Nil&) { return "<nil>"; }
    std::string operator()(bool) { return "bool"; }
    std::string operator()(int64_t) { return "int"; }
    std::string operator()(uint64_t) { return "uint"; }
    std::string operator()(double) { return "float64"; }
    std::string operator()(const std::string&) { return "string"; }
    std::string operator()(const FmtArg::Bytes&) { return "[]uint8"; }
    std::string operator()(const FmtArg::List&) { return "[]interface {}"; }
    std::string operator()(const FmtRecord&) { return "struct"; }
    std::string operator()(const FmtArg::Duration&) { return "time.Duration"; }
    std::string operator()(const FmtArg::ErrorValue&) { return "*errors.errorString"; }
  };
  return std::visit(V{}, v);
}

// Pads `s` to the verb's width; zero padding goes after a leading sign.
void Pad(std::string& out, std::string s, const Spec& sp, bool numeric) {
  int len = 0;
  for (unsigned char c : s) len += (c & 0xC0) != 0x80;  // count runes
  if (sp.width <= len) {
    out += s;
    return;
  }
  size_t fill = static_cast<size_t>(sp.width - len);
  if (sp.minus) {
    out += s;
    out.append(fill, ' ');
  } else if (sp.zero) {
    size_t signLen = (numeric && !s.empty() && (s[0] == '-' || s[0] == '+' || s[0] == ' ')) ? 1 : 0;
    out.append(s, 0, signLen);
    out.append(fill, '0');
    out.append(s, signLen);
  } else {
    out.append(fill, ' ');
    out += s;
  }
}

std::string Digits(uint64_t u, int base, bool upper) {
  const char* d = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  if (u == 0) return "0";
  std::string r;
  while (u) {
    r.insert(r.begin(), d[u % base]);
    u /= base;
  }
  return r;
}

std::string FormatInteger(bool neg, uint64_t mag, const Spec& sp) {
  int base = 10;
  bool upper = false;
  switch (sp.verb) {
    case 'x': base = 16; break;
    case 'X': base = 16; upper = true; break;
    case 'o': base = 8; break;
    case 'b': base = 2; break;
    default: break;
  }
  std::string digits = Digits(mag, base, upper);
  if (sp.prec >= 0) {
    if (sp.prec == 0 && mag == 0) digits.clear();
    while (static_cast<int>(digits.size()) < sp.prec) digits.insert(digits.begin(), '0');
  }
  if (sp.sharp) {
    if (base == 16) digits.insert(0, upper ? "0X" : "0x");
    if (base == 8 && (digits.empty() || digits[0] != '0')) digits.insert(0, "0");
  }
  if (neg) digits.insert(digits.begin(), '-');
  else if (sp.plus) digits.insert(digits.begin(), '+');
  else if (sp.space) digits.insert(digits.begin(), ' ');
  return digits;
}

std::string Quote(std::string_view s) {
  std::string r = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': r += "\\\""; break;
      case '\\': r += "\\\\"; break;
      case '\n': r += "\\n"; break;
      case '\r': r += "\\r"; break;
      case '\t': r += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          r += Sprintf("\\x%02x", static_cast<unsigned>(c));
        } else {
          r += static_cast<char>(c);
        }
    }
  }
  return r + "\"";
}

// Go's strconv 'g'/'e'/'f' forms, shortest when prec < 0.
std::string FormatFloat(double d, char verb, int prec) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  char buf[512];
  if (verb == 'f' || verb == 'F') {
    auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed, prec < 0 ? 6 : prec);
    return std::string(buf, r.ptr);
  }
  if (verb == 'e' || verb == 'E') {
    auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific, prec < 0 ? 6 : prec);
    std::string s(buf, r.ptr);
    if (verb == 'E') for (auto& c : s) if (c == 'e') c = 'E';
    return s;
  }
  // 'g' / 'v'
  if (prec >= 0) {
    auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::general, prec == 0 ? 1 : prec);
    return std::string(buf, r.ptr);
  }
  // Shortest digits, then Go's %v rule: exponent form when the decimal
  // exponent is below -4 or at least 6 (1e+06, 1.234567e+06, 0.0001).
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string sci(buf, r.ptr);
  size_t epos = sci.find('e');
  int exp = std::atoi(sci.c_str() + epos + 1);
  std::string mant = sci.substr(0, epos);
  bool neg = !mant.empty() && mant[0] == '-';
  if (neg) mant.erase(0, 1);
  std::string digs;
  for (char c : mant) if (c != '.') digs += c;
  int nd = static_cast<int>(digs.size());
  int dp = exp + 1;
  const int eprec = 6;
  std::string out = neg ? "-" : "";
  if (exp < -4 || exp >= eprec) {
    out += digs.substr(0, 1);
    if (nd > 1) out += "." + digs.substr(1);
    out += 'e';
    out += exp < 0 ? '-' : '+';
    int ae = std::abs(exp);
    if (ae < 10) out += '0';
    out += std::to_string(ae);
    return out;
  }
  if (dp <= 0) {
    out += "0." + std::string(static_cast<size_t>(-dp), '0') + digs;
  } else if (dp >= nd) {
    out += digs + std::string(static_cast<size_t>(dp - nd), '0');
  } else {
    out += digs.substr(0, dp) + "." + digs.substr(dp);
  }
  return out;
}

class Printer {
 public:
  std::string out;

  void Print(const FmtArg::Value& v, const Spec& sp);

 private:
  void BadVerb(const FmtArg::Value& v, const Spec& sp) {
    out += "%!";
    out += sp.verb;
    out += '(';
    if (std::holds_alternative<FmtArg::Nil>(v)) {
      out += "<nil>";
    } else {
      out += TypeName(v);
      out += '=';
      Spec dv;
      Print(v, dv);
    }
    out += ')';
  }

  void PrintString(std::string_view s, const Spec& sp) {
    switch (sp.verb) {
      case 'v':
      case 's': {
        std::string t(s);
        if (sp.prec >= 0) {
          // precision counts runes
          int n = 0;
          size_t i = 0;
          for (; i < t.size(); ++i) {
            if ((static_cast<unsigned char>(t[i]) & 0xC0) != 0x80) {
              if (n == sp.prec) break;
              ++n;
            }
          }
          t.resize(i);
        }
        Pad(out, t, sp, false);
        return;
      }
      case 'q':
        Pad(out, Quote(s), sp, false);
        return;
      case 'x':
      case 'X': {
        std::string h;
        const char* d = sp.verb == 'x' ? "0123456789abcdef" : "0123456789ABCDEF";
        for (size_t i = 0; i < s.size(); ++i) {
          unsigned char c = static_cast<unsigned char>(s[i]);
          if (sp.space && i > 0) h += ' ';
          if (sp.sharp && (sp.space || i == 0)) h += sp.verb == 'x' ? "0x" : "0X";
          h += d[c >> 4];
          h += d[c & 15];
        }
        Pad(out, h, sp, false);
        return;
      }
      default:
        BadVerb(std::string(s), sp);
    }
  }

  void PrintList(const std::vector<FmtArg>& items, const Spec& sp, char open, char close) {
    out += open;
    Spec inner = sp;
    for (size_t i = 0; i < items.size(); ++i) {
      if (i) out += ' ';
      Print(items[i].value(), inner);
    }
    out += close;
  }

  void PrintInt(bool neg, uint64_t mag, const FmtArg::Value& v, const Spec& sp) {
    switch (sp.verb) {
      case 'v':
      case 'd':
      case 'x':
      case 'X':
      case 'o':
      case 'b': {
        Spec s2 = sp;
        if (s2.verb == 'v') s2.verb = 'd';
        // With an explicit precision Go ignores the zero flag.
        if (s2.prec >= 0) s2.zero = false;
        Pad(out, FormatInteger(neg, mag, s2), s2, true);
        return;
      }
      case 'c':
        Pad(out, EncodeUtf8(static_cast<uint32_t>(mag)), sp, false);
        return;
      case 'q':
        Pad(out, "'" + EncodeUtf8(static_cast<uint32_t>(mag)) + "'", sp, false);
        return;
      default:
        BadVerb(v, sp);
    }
  }
};

void Printer::Print(const FmtArg::Value& v, const Spec& sp) {
  if (auto* b = std::get_if<bool>(&v)) {
    if (sp.verb == 'v' || sp.verb == 't') {
      Pad(out, *b ? "true" : "false", sp, false);
    } else {
      BadVerb(v, sp);
    }
  } else if (auto* i = std::get_if<int64_t>(&v)) {
    uint64_t mag = *i < 0 ? 0 - static_cast<uint64_t>(*i) : static_cast<uint64_t>(*i);
    PrintInt(*i < 0, mag, v, sp);
  } else if (auto* u = std::get_if<uint64_t>(&v)) {
    PrintInt(false, *u, v, sp);
  } else if (auto* d = std::get_if<double>(&v)) {
    switch (sp.verb) {
      case 'v':
      case 'g':
      case 'G':
      case 'e':
      case 'E':
      case 'f':
      case 'F': {
        std::string s = FormatFloat(*d, sp.verb == 'v' ? 'g' : sp.verb, sp.prec);
        if (sp.plus && !s.empty() && s[0] != '-' && s[0] != '+') s.insert(s.begin(), '+');
        if (sp.space && !s.empty() && s[0] != '-' && s[0] != '+') s.insert(s.begin(), ' ');
        Pad(out, s, sp, std::isfinite(*d));
        return;
      }
      default:
        BadVerb(v, sp);
    }
  } else if (auto* s = std::get_if<std::string>(&v)) {
    PrintString(*s, sp);
  } else if (auto* e = std::get_if<FmtArg::ErrorValue>(&v)) {
    if (sp.verb == 'v' || sp.verb == 's' || sp.verb == 'q' || sp.verb == 'x' || sp.verb == 'X') {
      PrintString(e->text, sp);
    } else {
      BadVerb(v, sp);
    }
  } else if (auto* by = std::get_if<FmtArg::Bytes>(&v)) {
    if (sp.verb == 's' || sp.verb == 'q' || sp.verb == 'x' || sp.verb == 'X') {
      PrintString(std::string_view(reinterpret_cast<const char*>(by->data.data()), by->data.size()), sp);
    } else {
      std::vector<FmtArg> items(by->data.begin(), by->data.end());
      PrintList(items, sp, '[', ']');
    }
  } else if (auto* l = std::get_if<FmtArg::List>(&v)) {
    PrintList(l->items, sp, '[', ']');
  } else if (auto* r = std::get_if<FmtRecord>(&v)) {
    PrintList(r->fields, sp, '{', '}');
  } else if (auto* du = std::get_if<FmtArg::Duration>(&v)) {
    if (sp.verb == 'v' || sp.verb == 's') {
      Pad(out, GoDurationString(du->nanos), sp, false);
    } else {
      FmtArg::Value iv = du->nanos;
      Print(iv, sp);
    }
  } else {  // nil
    if (sp.verb == 'v') {
      Pad(out, "<nil>", sp, false);
    } else {
      BadVerb(v, sp);
    }
  }
}

}  // namespace

std::string GoDurationString(int64_t nanos) {
  if (nanos == 0) return "0s";
  bool neg = nanos < 0;
  uint64_t u = neg ? 0 - static_cast<uint64_t>(nanos) : static_cast<uint64_t>(nanos);
  auto frac = [](uint64_t v, int digits) {
    // v has `digits` decimal places; print without trailing zeros.
    std::string s;
    bool print = false;
    std::string tail;
    for (int i = 0; i < digits; ++i) {
      int d = static_cast<int>(v % 10);
      print = print || d != 0;
      if (print) tail.insert(tail.begin(), static_cast<char>('0' + d));
      v /= 10;
    }
    if (!tail.empty()) s = "." + tail;
    return std::make_pair(s, v);
  };
  std::string r;
  if (u < 1000000000ULL) {
    // Below one second: ns, µs or ms with a fraction.
    if (u < 1000) {
      r = std::to_string(u) + "ns";
    } else if (u < 1000000) {
      auto [f, w] = frac(u, 3);
      r = std::to_string(w) + f + "\xC2\xB5s";
    } else {
      auto [f, w] = frac(u, 6);
      r = std::to_string(w) + f + "ms";
    }
  } else {
    auto [f, secs] = frac(u, 9);
    r = std::to_string(secs % 60) + f + "s";
    uint64_t mins = secs / 60;
    if (mins > 0) {
      r = std::to_string(mins % 60) + "m" + r;
      uint64_t hours = mins / 60;
      if (hours > 0) r = std::to_string(hours) + "h" + r;
    }
  }
  return neg ? "-" + r : r;
}

std::string GoValueString(const FmtArg& arg) {
  Printer p;
  p.Print(arg.value(), Spec{});
  return p.out;
}

std::string SprintfArgs(std::string_view format, std::span<const FmtArg> args) {
  Printer p;
  p.out.reserve(format.size() + 16 * args.size());
  size_t argNum = 0;
  bool reordered = false;
  bool goodArgNum = true;
  size_t i = 0;
  const size_t n = format.size();

  // Parses "[n]" at i; returns the zero-based index.
  auto argIndex = [&](size_t& pos) -> void {
    if (pos >= n || format[pos] != '[') return;
    reordered = true;
    size_t close = format.find(']', pos + 1);
    if (close == std::string_view::npos) {
      goodArgNum = false;
      pos = n;
      return;
    }
    int idx = 0;
    auto res = std::from_chars(format.data() + pos + 1, format.data() + close, idx);
    if (res.ec != std::errc() || res.ptr != format.data() + close || idx < 1 ||
        static_cast<size_t>(idx) > args.size()) {
      goodArgNum = false;
    } else {
      argNum = static_cast<size_t>(idx - 1);
    }
    pos = close + 1;
  };

  while (i < n) {
    size_t start = i;
    while (i < n && format[i] != '%') ++i;
    p.out.append(format.substr(start, i - start));
    if (i >= n) break;
    ++i;  // skip '%'
    Spec sp;
    goodArgNum = true;
    for (; i < n; ++i) {
      char c = format[i];
      if (c == '-') { sp.minus = true; sp.zero = false; }
      else if (c == '+') sp.plus = true;
      else if (c == '#') sp.sharp = true;
      else if (c == ' ') sp.space = true;
      else if (c == '0') sp.zero = !sp.minus;
      else break;
    }
    argIndex(i);
    if (i < n && format[i] >= '0' && format[i] <= '9') {
      sp.width = 0;
      while (i < n && format[i] >= '0' && format[i] <= '9') sp.width = sp.width * 10 + (format[i++] - '0');
    }
    if (i < n && format[i] == '.') {
      ++i;
      argIndex(i);
      sp.prec = 0;
      while (i < n && format[i] >= '0' && format[i] <= '9') sp.prec = sp.prec * 10 + (format[i++] - '0');
    }
    argIndex(i);
    if (i >= n) {
      p.out += "%!(NOVERB)";
      break;
    }
    // Verbs are single bytes here; a multi-byte verb prints as bad.
    char verb = format[i++];
    sp.verb = verb;
    if (verb == '%') {
      p.out += '%';
      continue;
    }
    if (!goodArgNum) {
      p.out += "%!";
      p.out += verb;
      p.out += "(BADINDEX)";
      continue;
    }
    if (argNum >= args.size()) {
      p.out += "%!";
      p.out += verb;
      p.out += "(MISSING)";
      continue;
    }
    p.Print(args[argNum].value(), sp);
    ++argNum;
  }
  if (!reordered && argNum < args.size()) {
    p.out += "%!(EXTRA ";
    for (size_t k = argNum; k < args.size(); ++k) {
      if (k > argNum) p.out += ", ";
      const auto& v = args[k].value();
      if (std::holds_alternative<FmtArg::Nil>(v)) {
        p.out += "<nil>";
      } else {
        p.out += TypeName(v) + "=";
        p.Print(v, Spec{});
      }
    }
    p.out += ')';
  }
  return p.out;
}

}  // namespace nubrix
