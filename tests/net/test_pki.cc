#include "test_pki.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace nubrix::net::testing {
namespace {

void Run(const std::string& cmd) {
  if (std::system((cmd + " >/dev/null 2>&1").c_str()) != 0) throw std::runtime_error("failed: " + cmd);
}

void MakeCa(const std::string& dir, const std::string& name) {
  Run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + dir + "/" + name +
      ".key -out " + dir + "/" + name + ".pem -days 30 -subj '/CN=" + name + "'");
}

void MakeLeaf(const std::string& dir, const std::string& ca, const std::string& name, const std::string& san) {
  std::string base = dir + "/" + name;
  Run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + base + ".key -out " + base +
      ".csr -subj '/CN=" + name + "'");
  {
    std::ofstream ext(base + ".ext");
    ext << "subjectAltName=" << san << "\n";
  }
  Run("openssl x509 -req -in " + base + ".csr -CA " + dir + "/" + ca + ".pem -CAkey " + dir + "/" + ca +
      ".key -CAcreateserial -out " + base + ".pem -days 30 -extfile " + base + ".ext");
}

// The scratch folders of this process, removed at its exit. A forked child
// that exits normally must not take them from its parent.
class ScratchDirs {
 public:
  ~ScratchDirs() {
    if (::getpid() != owner_) return;
    std::error_code ec;
    for (const std::string& dir : dirs_) std::filesystem::remove_all(dir, ec);
  }
  void Add(std::string dir) {
    std::lock_guard<std::mutex> lock(mu_);
    dirs_.push_back(std::move(dir));
  }

 private:
  const pid_t owner_ = ::getpid();
  std::mutex mu_;
  std::vector<std::string> dirs_;
};

}  // namespace

std::string MakeScratchDir(const std::string& prefix) {
  static ScratchDirs dirs;
  std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + tmpl);
  dirs.Add(tmpl);
  return tmpl;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

const TestPki& TestPki::Get() {
  static const TestPki pki = [] {
    TestPki p;
    p.dir = MakeScratchDir("nubrix-net-pki");
    MakeCa(p.dir, "ca");
    MakeCa(p.dir, "other-ca");
    MakeLeaf(p.dir, "ca", "server", "DNS:localhost,IP:127.0.0.1");
    MakeLeaf(p.dir, "other-ca", "foreign", "DNS:localhost,IP:127.0.0.1");
    MakeLeaf(p.dir, "ca", "wrong-name", "DNS:elsewhere.test");
    p.ca_pem = p.dir + "/ca.pem";
    p.other_ca_pem = p.dir + "/other-ca.pem";
    p.server_pem = p.dir + "/server.pem";
    p.server_key = p.dir + "/server.key";
    p.foreign_pem = p.dir + "/foreign.pem";
    p.foreign_key = p.dir + "/foreign.key";
    p.wrong_name_pem = p.dir + "/wrong-name.pem";
    p.wrong_name_key = p.dir + "/wrong-name.key";
    p.empty_dir = p.dir + "/empty";
    std::filesystem::create_directories(p.empty_dir);
    return p;
  }();
  return pki;
}

void TrustTestCa() {
  const TestPki& p = TestPki::Get();
  setenv("SSL_CERT_FILE", p.ca_pem.c_str(), 1);
  setenv("SSL_CERT_DIR", p.empty_dir.c_str(), 1);
}

}  // namespace nubrix::net::testing
