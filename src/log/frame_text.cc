#include "log/frame_text.h"

#include "base/gofmt.h"
#include "log/redact.h"

namespace nubrix::log {
namespace {

constexpr std::string_view kCutMark = "\xE2\x80\xA6";  // "…"

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool Blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Control characters (a line break would start a forged line) as \xNN.
void AppendEscaped(std::string& out, std::string_view s) {
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) {
      out += Sprintf("\\x%02x", u);
    } else {
      out += c;
    }
  }
}

// The index of the closing quote of the string opening at `open`, or the
// text's size when the text ends inside it.
size_t StringEnd(std::string_view t, size_t open) {
  for (size_t i = open + 1; i < t.size(); ++i) {
    if (t[i] == '\\') {
      ++i;
    } else if (t[i] == '"') {
      return i;
    }
  }
  return t.size();
}

// A member name in lower case with its escapes undone, as far as names are
// compared: "\u0053ID" is the member "sid" for the decoders too.
std::string DecodeKey(std::string_view raw) {
  std::string out;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\\' || i + 1 >= raw.size()) {
      out += Lower(raw[i]);
      continue;
    }
    const char e = raw[++i];
    if (e != 'u') {
      out += e == '"' || e == '\\' || e == '/' ? e : '?';
      continue;
    }
    int code = 0;
    for (size_t k = 1; k <= 4; ++k) {
      const int d = i + k < raw.size() ? HexDigit(raw[i + k]) : -1;
      code = d < 0 || code < 0 ? -1 : code * 16 + d;
    }
    out += code >= 0 && code < 0x80 ? Lower(static_cast<char>(code)) : '?';
    i += 4;
  }
  return out;
}

}  // namespace

bool IsSecretMember(std::string_view decoded_key) {
  for (std::string_view name : {"sid", "token", "access_token", "refresh_token"}) {
    if (decoded_key == name) return true;
  }
  return false;
}

std::string FrameLogText(std::string_view frame, size_t keep) {
  std::string_view head = frame.substr(0, keep);
  // Never half a character: the line stays valid UTF-8.
  auto continues = [&](size_t at) { return (static_cast<unsigned char>(frame[at]) & 0xC0) == 0x80; };
  while (!head.empty() && head.size() < frame.size() && continues(head.size())) {
    head.remove_suffix(1);
  }
  std::string out;
  out.reserve(head.size() + 32);
  bool secret_value = false;  // the next value belongs to a secret member
  for (size_t i = 0; i < head.size();) {
    const char c = head[i];
    if (c != '"') {
      if (secret_value && !Blank(c) && c != ':') secret_value = false;  // not a text value
      AppendEscaped(out, head.substr(i, 1));
      ++i;
      continue;
    }
    const size_t end = StringEnd(head, i);
    const std::string_view content = head.substr(i + 1, end - i - 1);
    out += '"';
    AppendEscaped(out, secret_value ? std::string_view(RedactedForm(content)) : content);
    if (end < head.size()) out += '"';
    size_t next = end + 1;
    while (next < head.size() && Blank(head[next])) ++next;
    const bool is_key = next < head.size() && head[next] == ':';
    secret_value = is_key && IsSecretMember(DecodeKey(content));
    i = end + 1;
  }
  if (head.size() < frame.size()) out += Sprintf("%s (%d bytes)", kCutMark, frame.size());
  return out;
}

}  // namespace nubrix::log
