#include "net/tls_trust.h"

#include <windows.h>
#include <wincrypt.h>
#include <openssl/err.h>

#include "base/env.h"

namespace nubrix::net {
namespace {

// The roots the user's system trusts, as Windows keeps them. Returns how
// many certificates were added.
int AddRootStore(X509_STORE* store) {
  HCERTSTORE roots = CertOpenSystemStoreW(0, L"ROOT");
  if (!roots) return 0;
  int added = 0;
  const CERT_CONTEXT* cert = nullptr;
  while ((cert = CertEnumCertificatesInStore(roots, cert)) != nullptr) {
    if (cert->dwCertEncodingType != X509_ASN_ENCODING) continue;
    const unsigned char* der = cert->pbCertEncoded;
    X509* x = d2i_X509(nullptr, &der, static_cast<long>(cert->cbCertEncoded));
    if (!x) continue;  // a certificate OpenSSL cannot read is not trusted
    if (X509_STORE_add_cert(store, x) == 1) ++added;
    X509_free(x);
  }
  CertCloseStore(roots, 0);
  return added;
}

}  // namespace

bool AddSystemRoots(X509_STORE* store) {
  int added = AddRootStore(store);
  // A test's own root. OpenSSL's built-in default paths are left alone: on
  // Windows they name a folder any user may be able to create, and a
  // certificate planted there must not become trusted.
  // OpenSSL opens a UTF-8 file name as wide text on Windows.
  if (auto file = GetEnv("SSL_CERT_FILE"); file && !file->empty()) {
    if (X509_STORE_load_file(store, file->c_str()) == 1) ++added;
  }
  ERR_clear_error();
  return added > 0;
}

}  // namespace nubrix::net
