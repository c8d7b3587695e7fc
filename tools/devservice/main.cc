// nubrix-devservice: a local stand-in for the service's servers, for
// integration tests, benchmarks and the demo. Prints one line
//   READY https=<port> admin=<port> ca=<path>
// on stdout once it accepts connections, and runs until SIGINT/SIGTERM.
#include <signal.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "certs.h"
#include "options.h"
#include "devservice/server/server.h"
#include "service.h"

namespace {

std::string MakeTempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/nubrix-devservice-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) return {};
  return buf.data();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace nubrix::devservice;
  auto [opts, err] = ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (err) {
    std::fprintf(stderr, "nubrix-devservice: %s\n%s", err.Text().c_str(), Usage());
    return 2;
  }
  if (opts.help) {
    std::fputs(Usage(), stdout);
    return 0;
  }

  // Signals are taken by sigwait below; every thread inherits the mask.
  sigset_t sigs;
  sigemptyset(&sigs);
  sigaddset(&sigs, SIGINT);
  sigaddset(&sigs, SIGTERM);
  sigaddset(&sigs, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &sigs, nullptr);
  signal(SIGPIPE, SIG_IGN);

  bool temp_dir = opts.data_dir.empty();
  if (temp_dir) {
    opts.data_dir = MakeTempDir();
    if (opts.data_dir.empty()) {
      std::fprintf(stderr, "nubrix-devservice: cannot make a temporary folder\n");
      return 1;
    }
  }
  auto [certs, cert_err] = EnsureCertificates(opts.data_dir, opts.cert_names);
  if (cert_err) {
    std::fprintf(stderr, "nubrix-devservice: certificates: %s\n", cert_err.Text().c_str());
    return 1;
  }

  Service service(opts);
  Server server(service, {opts.bind, opts.port, opts.admin_port, certs.server_cert, certs.server_key});
  if (auto e = server.Start()) {
    std::fprintf(stderr, "nubrix-devservice: %s\n", e.Text().c_str());
    return 1;
  }
  std::printf("READY https=%d admin=%d ca=%s\n", server.https_port(), server.admin_port(), certs.ca_cert.c_str());
  std::fflush(stdout);

  int sig = 0;
  sigwait(&sigs, &sig);
  server.Stop();
  if (temp_dir) {
    std::error_code ec;
    std::filesystem::remove_all(opts.data_dir, ec);
  }
  return 0;
}
