// What a planted plugin does when it is loaded: it notes its own file in
// $NBX_PLANTED_LOG, so a test sees every library that got into the process.
#pragma once

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace {

[[gnu::constructor]] void NotePlantedLoad() {
  const char* log = std::getenv("NBX_PLANTED_LOG");
  if (!log) return;
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&NotePlantedLoad), &info) || !info.dli_fname) return;
  if (FILE* f = std::fopen(log, "a")) {
    std::fprintf(f, "%s\n", info.dli_fname);
    std::fclose(f);
  }
}

}  // namespace
