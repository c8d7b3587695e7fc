#include "platform/desktop_entry.h"

#include <cctype>
#include <sstream>

namespace nubrix::platform {

std::string QuoteExecArg(const std::string& arg) {
  std::string out;
  bool plain = !arg.empty();
  for (char c : arg) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.' || c == '/' ||
          c == ',' || c == '+' || c == ':' || c == '=' || c == '@' ||
          static_cast<unsigned char>(c) >= 0x80)) {
      plain = false;
      break;
    }
  }
  if (plain) return arg;
  out.push_back('"');
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

std::string MakeExec(const std::vector<std::string>& argv) {
  std::string out;
  for (const std::string& a : argv) {
    if (!out.empty()) out.push_back(' ');
    std::string q = QuoteExecArg(a);
    // A literal percent sign is written twice; field codes are not quoted
    // by callers that want them, so every % here is literal.
    std::string esc;
    for (char c : q) {
      esc.push_back(c);
      if (c == '%') esc.push_back('%');
    }
    out += esc;
  }
  return out;
}

std::vector<std::string> SplitExec(const std::string& exec) {
  std::vector<std::string> out;
  std::string cur;
  bool in_arg = false;
  bool quoted = false;
  for (size_t i = 0; i < exec.size(); ++i) {
    char c = exec[i];
    if (quoted) {
      if (c == '\\' && i + 1 < exec.size()) {
        cur.push_back(exec[++i]);
      } else if (c == '%' && i + 1 < exec.size() && exec[i + 1] == '%') {
        cur.push_back('%');
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        cur.push_back(c);
      }
      continue;
    }
    if (c == ' ' || c == '\t') {
      if (in_arg) out.push_back(cur);
      cur.clear();
      in_arg = false;
      continue;
    }
    in_arg = true;
    if (c == '"') {
      quoted = true;
    } else if (c == '%' && i + 1 < exec.size() && exec[i + 1] == '%') {
      cur.push_back('%');
      ++i;
    } else {
      cur.push_back(c);
    }
  }
  if (in_arg) out.push_back(cur);
  return out;
}

std::string EscapeValue(const std::string& value) {
  std::string out;
  for (char c : value) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string UnescapeValue(const std::string& value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (c != '\\' || i + 1 == value.size()) {
      out.push_back(c);
      continue;
    }
    char n = value[++i];
    switch (n) {
      case 's': out.push_back(' '); break;
      case 'n': out.push_back('\n'); break;
      case 't': out.push_back('\t'); break;
      case 'r': out.push_back('\r'); break;
      case '\\': out.push_back('\\'); break;
      default: out.push_back('\\'); out.push_back(n);
    }
  }
  return out;
}

std::map<std::string, std::string> ParseDesktopEntry(const std::string& text) {
  std::map<std::string, std::string> keys;
  std::istringstream in(text);
  std::string line;
  bool in_group = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      in_group = line == "[Desktop Entry]";
      continue;
    }
    if (!in_group) continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq);
    while (!key.empty() && key.back() == ' ') key.pop_back();
    size_t v = eq + 1;
    while (v < line.size() && line[v] == ' ') ++v;
    keys.emplace(key, UnescapeValue(line.substr(v)));
  }
  return keys;
}

}  // namespace nubrix::platform
