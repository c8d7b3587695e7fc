#include "net/tls_trust.h"

#include <openssl/err.h>

namespace nubrix::net {

bool AddSystemRoots(X509_STORE* store) {
  // The distribution's bundle, or the file and folder named by
  // SSL_CERT_FILE / SSL_CERT_DIR.
  bool ok = X509_STORE_set_default_paths(store) == 1;
  ERR_clear_error();
  return ok;
}

void UseSystemVerifier(SSL_CTX*) {}

}  // namespace nubrix::net
