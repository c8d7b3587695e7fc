#include "net/tls_config.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <ctime>
#include <memory>

#include "log/log.h"
#include "net/extra_roots.h"
#include "net/tls_trust.h"
#include "base/gofmt.h"

namespace nubrix::net {
namespace {

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct StoreFree {
  void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};

std::string OpenSslErrorText() {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "x509: malformed certificate";
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return std::string("x509: ") + buf;
}

// Checks the first PEM block of text number `i`.
Error CheckPem(const std::string& text, int i, Clock& clock) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long len = 0;
  if (PEM_read_bio(bio.get(), &name, &header, &data, &len) != 1) {
    ERR_clear_error();
    return Errorf("fail parse pem #%d", i);
  }
  std::string type = name;
  std::string der(reinterpret_cast<char*>(data), static_cast<size_t>(len));
  OPENSSL_free(name);
  OPENSSL_free(header);
  OPENSSL_free(data);
  if (type != "CERTIFICATE") return Errorf("wrong cert type #%d %s", i, type);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  std::unique_ptr<X509, X509Free> cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  if (!cert) return Error(OpenSslErrorText());
  int cmp = ASN1_TIME_cmp_time_t(X509_get0_notAfter(cert.get()), static_cast<time_t>(clock.UnixSeconds()));
  if (cmp == -2) return Error(OpenSslErrorText());
  if (cmp < 0) return Errorf("expired cert #%d", i);
  return {};
}

bool SystemRootsLoad() {
  std::unique_ptr<X509_STORE, StoreFree> store(X509_STORE_new());
  return store && AddSystemRoots(store.get());
}

}  // namespace

Result<std::shared_ptr<const TlsConfig>> CreateTlsConfig(const std::vector<std::string>& pems, Clock& clock) {
  for (size_t i = 0; i < pems.size(); ++i) {
    if (Error err = CheckPem(pems[i], static_cast<int>(i), clock)) return err;
  }
  auto cfg = std::make_shared<TlsConfig>();
  cfg->system_roots = SystemRootsLoad();
  if (cfg->system_roots) {
    log::Debug("Get system CA pool");
  } else {
    log::Debug("Create new CA pool");
  }
  cfg->extra_pems = pems;
  return std::shared_ptr<const TlsConfig>(std::move(cfg));
}

const std::vector<std::string>& ExtraRootPems() {
  static const std::vector<std::string> kPems = {generated::kCertumCa, generated::kCertumTrustedNetworkCa,
                                                 generated::kIsrgRootX1};
  return kPems;
}

}  // namespace nubrix::net
