// Throw-away certificates for loopback servers, made with OpenSSL in a
// temporary folder: a test CA with a server certificate for
// 127.0.0.1/localhost, plus a foreign CA and a certificate for another name.
// P-256 keys, PEM files; keys unencrypted PKCS#8.
#pragma once

#include <string>

namespace nubrix::net::testing {

struct TestPki {
  std::string dir;
  std::string ca_pem;            // the trusted test CA
  std::string server_pem, server_key;  // 127.0.0.1 and localhost, by ca_pem
  std::string other_ca_pem;
  std::string foreign_pem, foreign_key;  // 127.0.0.1 and localhost, by other_ca_pem
  std::string wrong_name_pem, wrong_name_key;  // "elsewhere.test", by ca_pem
  std::string empty_dir;  // for SSL_CERT_DIR

  // Made once per process.
  static const TestPki& Get();
};

// Points OpenSSL's default roots at the test CA only (SSL_CERT_FILE and
// SSL_CERT_DIR both set, whatever the machine preset).
void TrustTestCa();

std::string ReadFile(const std::string& path);

// A fresh folder "<temp>/<prefix>-XXXXXX", removed with everything in it
// when the process that made it exits (whichever test made it last needs
// it, so it outlives the test).
std::string MakeScratchDir(const std::string& prefix);

}  // namespace nubrix::net::testing
