// Prints "<hex digest>  <path>" like sha256sum, for each path given.
#include <cstdio>

#include "tools/sha256.h"

int main(int argc, char** argv) {
  int rc = 0;
  for (int i = 1; i < argc; ++i) {
    auto [digest, err] = nubrix::tools::Sha256file(argv[i]);
    if (err) {
      std::fprintf(stderr, "%s\n", err.Text().c_str());
      rc = 1;
      continue;
    }
    for (uint8_t b : digest) std::printf("%02x", b);
    std::printf("  %s\n", argv[i]);
  }
  return rc;
}
