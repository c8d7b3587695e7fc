// nubrix-envinfo: prints the "info" record of this PC as the agent sends it
// with every authentication request.
//
//   nubrix-envinfo [-branch pr] [-locale en]
#include <cstdio>
#include <cstring>
#include <string>

#include "base/build_info.h"
#include "platform/environment_info.h"

int main(int argc, char** argv) {
  std::string branch = "pr";
  std::string locale = "en";
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.rfind("--", 0) == 0) arg = arg.substr(1);
    std::string value;
    if (size_t eq = arg.find('='); eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg.resize(eq);
    } else if ((arg == "-branch" || arg == "-locale") && i + 1 < argc) {
      value = argv[++i];
    } else if (arg == "-h" || arg == "-help") {
      std::printf("usage: nubrix-envinfo [-branch pr] [-locale en]\n");
      return 0;
    } else {
      std::fprintf(stderr, "unknown option %s\nusage: nubrix-envinfo [-branch pr] [-locale en]\n", argv[i]);
      return 2;
    }
    if (arg == "-branch") {
      branch = value;
    } else if (arg == "-locale") {
      locale = value;
    } else {
      std::fprintf(stderr, "unknown option %s\n", argv[i]);
      return 2;
    }
  }
  nubrix::platform::BuildInfo build{std::string(nubrix::build_info::kOs), std::string(nubrix::build_info::kArch),
                                    std::string(nubrix::build_info::kVersion)};
  auto info = nubrix::platform::CollectEnvironmentInfo(branch, locale, build);
  std::printf("%s\n", nubrix::platform::EnvironmentInfoJson(info).c_str());
  return 0;
}
