// nubrix-pack: publishes game builds in the service's package format.
#include <windows.h>

#include <string>
#include <vector>

#include "pack_main.h"

namespace {

std::string Utf8(const wchar_t* w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
  s.resize(static_cast<size_t>(n - 1));
  return s;
}

}  // namespace

// Linked with -municode: the arguments arrive as UTF-16 and become UTF-8,
// so folder names outside the ANSI code page survive.
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) words.push_back(Utf8(argv[i]));
  return nubrix::packtool::PackMain(words);
}
