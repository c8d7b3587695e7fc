// The test CA and the server certificate, made on first start and reused
// after. A second data folder gives a second, unrelated CA.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace nubrix::devservice {

struct CertFiles {
  std::string ca_cert;  // PEM, what clients trust
  std::string ca_key;
  std::string server_cert;  // PEM chain: server certificate, then the CA
  std::string server_key;
};

// Makes (or reuses) `dir`/ca.pem and a server certificate whose subject
// alternative names are exactly `names` (IP entries for addresses, DNS
// entries otherwise). A server certificate for other names, from another
// CA, or close to expiry is issued again; the CA is kept.
Result<CertFiles> EnsureCertificates(const std::string& dir, const std::vector<std::string>& names);

}  // namespace nubrix::devservice
