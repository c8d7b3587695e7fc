/*
 * Builds the client TLS context from a TlsConfig and readies each connection's SSL object.
 * MakeSslContext loads the roots and demands peer verification; PrepareTlsClient adds the name or
 * address to match, so it has to run before the handshake. After a failed handshake,
 * HandshakeErrorText reads the verify result left on the same SSL object.
 */
#include "net/tls_context.h"

#include <boost/asio/ip/address.hpp>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "base/gofmt.h"
#include "net/tls_trust.h"

namespace nubrix::net {
namespace {

bool IsIpLiteral(const std::string& host) {
  boost::system::error_code ec;
  boost::asio::ip::make_address(host, ec);
  return !ec;
}

void AddPemCertificates(X509_STORE* store, const std::string& text) {
  BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
  if (!bio) return;
  // The loop ends at the first read that yields no certificate; that leaves an error queued, hence
  // the clear below. The store keeps its own reference, so ours is freed.
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    X509_STORE_add_cert(store, cert);  // a duplicate is not a problem
    X509_free(cert);
  }
  BIO_free(bio);
  ERR_clear_error();
}

}  // namespace

std::shared_ptr<boost::asio::ssl::context> MakeSslContext(const TlsConfig* cfg) {
  namespace ssl = boost::asio::ssl;
  auto ctx = std::make_shared<ssl::context>(ssl::context::tls_client);
  SSL_CTX* native = ctx->native_handle();
  SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
  SSL_CTX_set_mode(native, SSL_MODE_AUTO_RETRY);
  ctx->set_verify_mode(ssl::verify_peer);
  if (!cfg || cfg->system_roots) {
    AddSystemRoots(SSL_CTX_get_cert_store(native));
  }
  if (cfg) {
    for (const auto& pem : cfg->extra_pems) AddPemCertificates(SSL_CTX_get_cert_store(native), pem);
  }
  // Skipped when system_roots is false; otherwise Windows' chain engine could accept a chain from
  // roots the configuration leaves out.
  if (!cfg || cfg->system_roots) UseSystemVerifier(native);
  return ctx;
}

Error PrepareTlsClient(SSL* ssl, const std::string& host) {
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  // Server name indication carries DNS names only, so an address skips it and is matched as an IP.
  if (IsIpLiteral(host)) {
    if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1) return Errorf("tls: bad address %q", host);
  } else {
    if (SSL_set_tlsext_host_name(ssl, host.c_str()) != 1) return Errorf("tls: bad server name %q", host);
    if (X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size()) != 1) {
      return Errorf("tls: bad server name %q", host);
    }
  }
  return {};
}

std::string HandshakeErrorText(SSL* ssl, const std::string& what) {
  long verify = SSL_get_verify_result(ssl);
  if (verify != X509_V_OK) {
    return Sprintf("tls: failed to verify certificate: x509: %s", X509_verify_cert_error_string(verify));
  }
  return "tls: handshake failed: " + what;
}

}  // namespace nubrix::net
