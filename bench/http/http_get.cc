// Downloads one URL through the agent's HTTP client the way the content
// pipeline does (fixed-size reads into one reused buffer) and prints the
// byte count and the time taken. Trust comes from SSL_CERT_FILE.
//
//   nubrix-http-get URL [read-size-bytes]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "net/http_client.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s URL [read-size]\n", argv[0]);
    return 2;
  }
  size_t read_size = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : (1 << 20);
  auto start = std::chrono::steady_clock::now();
  auto [resp, err] = nubrix::net::GetHttpClient().Get(argv[1], {});
  if (err) {
    std::fprintf(stderr, "get: %s\n", err.Text().c_str());
    return 1;
  }
  std::vector<uint8_t> buf(read_size);
  uint64_t total = 0;
  while (true) {
    auto [n, rerr] = resp.body->Read(buf);
    if (rerr) {
      std::fprintf(stderr, "read after %llu bytes: %s\n", static_cast<unsigned long long>(total), rerr.Text().c_str());
      return 1;
    }
    if (n == 0) break;
    total += n;
  }
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("status %d bytes %llu seconds %.3f\n", resp.status, static_cast<unsigned long long>(total), secs);
  return 0;
}
