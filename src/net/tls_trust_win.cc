// The chain parameters' fetch limit, asked for before anything includes
// wincrypt.h (its own object in a unity build, see CMakeLists.txt).
#define CERT_CHAIN_PARA_HAS_EXTRA_FIELDS

#include "net/tls_trust.h"

// OpenSSL's headers before wincrypt.h, which defines X509_NAME and others
// as macros.
#include <openssl/err.h>
#include <openssl/x509v3.h>
#include <windows.h>
#include <wincrypt.h>

#include <memory>
#include <string>

#include "base/env.h"
#include "log/log.h"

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

// How long the chain engine may spend fetching a missing root or
// intermediate certificate; the handshake waits for it.
constexpr DWORD kChainFetchLimitMs = 8000;

// What OpenSSL answers when it lacks a root or an intermediate: the faults
// the chain engine may know better about. Nothing else is handed over.
bool MissingIssuer(int error) {
  switch (error) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_CERT_UNTRUSTED:
      return true;
    default:
      return false;
  }
}

struct StoreClose {
  void operator()(void* store) const { CertCloseStore(static_cast<HCERTSTORE>(store), 0); }
};
struct CertFree {
  void operator()(const CERT_CONTEXT* cert) const { CertFreeCertificateContext(cert); }
};
struct ChainFree {
  void operator()(const CERT_CHAIN_CONTEXT* chain) const { CertFreeCertificateChain(chain); }
};

// Adds `cert` to `store`; the stored copy when `out` is given.
bool AddToStore(HCERTSTORE store, X509* cert, const CERT_CONTEXT** out = nullptr) {
  unsigned char* der = nullptr;
  const int len = i2d_X509(cert, &der);
  if (len <= 0) return false;
  const BOOL ok = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der, static_cast<DWORD>(len),
                                                   CERT_STORE_ADD_ALWAYS, out);
  OPENSSL_free(der);
  return ok != FALSE;
}

std::wstring WideName(const char* utf8) {
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, nullptr, 0);
  if (n <= 0) return {};
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, out.data(), n);
  out.resize(static_cast<size_t>(n - 1));
  return out;
}

// Does Windows trust the chain of `leaf`, with the server's other
// certificates as helpers, as a TLS server's (and for `host` when named)?
bool SystemTrustsServer(X509* leaf, STACK_OF(X509) * untrusted, const char* host) {
  std::unique_ptr<void, StoreClose> helpers(
      CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr));
  if (!helpers) return false;
  const CERT_CONTEXT* leaf_raw = nullptr;
  if (!AddToStore(helpers.get(), leaf, &leaf_raw)) return false;
  std::unique_ptr<const CERT_CONTEXT, CertFree> leaf_cert(leaf_raw);
  for (int i = 0; untrusted && i < sk_X509_num(untrusted); ++i) AddToStore(helpers.get(), sk_X509_value(untrusted, i));

  char server_auth[] = szOID_PKIX_KP_SERVER_AUTH;
  LPSTR usages[] = {server_auth};
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof(para);
  para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  para.RequestedUsage.Usage.cUsageIdentifier = 1;
  para.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
  para.dwUrlRetrievalTimeout = kChainFetchLimitMs;
  const CERT_CHAIN_CONTEXT* chain_raw = nullptr;
  if (!CertGetCertificateChain(nullptr, leaf_cert.get(), nullptr, helpers.get(), &para, 0, nullptr, &chain_raw)) {
    return false;
  }
  std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainFree> chain(chain_raw);

  std::wstring name = host ? WideName(host) : std::wstring();
  SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
  ssl.cbSize = sizeof(ssl);
  ssl.dwAuthType = AUTHTYPE_SERVER;
  ssl.pwszServerName = name.empty() ? nullptr : name.data();
  CERT_CHAIN_POLICY_PARA policy{};
  policy.cbSize = sizeof(policy);
  policy.pvExtraPolicyPara = &ssl;
  CERT_CHAIN_POLICY_STATUS status{};
  status.cbSize = sizeof(status);
  if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.get(), &policy, &status)) return false;
  // Both verdicts: the chain's own status as well, since a policy check
  // may pass a chain that ends below any root (wine's does).
  if (status.dwError != 0 || chain->TrustStatus.dwErrorStatus != CERT_TRUST_NO_ERROR) {
    log::Debug("Chain engine refuses the certificate: policy %#x, chain %#x", static_cast<uint32_t>(status.dwError),
               static_cast<uint32_t>(chain->TrustStatus.dwErrorStatus));
    return false;
  }
  return true;
}

// OpenSSL's whole verification first; the chain engine only for a chain
// OpenSSL could not build, and only for a certificate of the right name.
int VerifyServerChain(X509_STORE_CTX* ctx, void*) {
  if (X509_verify_cert(ctx) == 1) return 1;
  const int error = X509_STORE_CTX_get_error(ctx);
  if (!MissingIssuer(error)) return 0;
  X509* leaf = X509_STORE_CTX_get0_cert(ctx);
  if (!leaf) return 0;
  // The name check X509_verify_cert makes only once a chain is built.
  X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx);
  const char* host = X509_VERIFY_PARAM_get0_host(param, 0);
  std::unique_ptr<char, void (*)(char*)> ip(X509_VERIFY_PARAM_get1_ip_asc(param),
                                            [](char* p) { OPENSSL_free(p); });
  bool named = false;
  if (host) {
    named = X509_check_host(leaf, host, 0, X509_VERIFY_PARAM_get_hostflags(param), nullptr) == 1;
  } else if (ip) {
    named = X509_check_ip_asc(leaf, ip.get(), 0) == 1;
  }
  // No name to check means no override: the agent always names its server.
  if (!named || !SystemTrustsServer(leaf, X509_STORE_CTX_get0_untrusted(ctx), host)) {
    X509_STORE_CTX_set_error(ctx, error);
    ERR_clear_error();
    return 0;
  }
  log::Debug("Certificate of %s trusted by the system's chain engine", host ? host : ip.get());
  X509_STORE_CTX_set_error(ctx, X509_V_OK);
  ERR_clear_error();
  return 1;
}

}  // namespace

void UseSystemVerifier(SSL_CTX* ctx) { SSL_CTX_set_cert_verify_callback(ctx, VerifyServerChain, nullptr); }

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
