// Windows: the chain engine's word on a server chain OpenSSL cannot build.
// The test CA is put into the user's root store after the client has made
// its OpenSSL store from that root store, the way a root arrives that
// Windows knows (or fetches) but the agent's copy does not hold.
#include <windows.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/http_client.h"
#include "net_test_util.h"
#include "test_pki.h"
#include "test_server.h"

namespace nubrix::net {
namespace {

using testing::Reply;
using testing::TestConn;
using testing::TestPki;
using testing::TestRequest;
using testing::TestServer;

// The DER bytes of the first certificate of a PEM file.
std::vector<BYTE> Der(const std::string& pem_path) {
  const std::string pem = testing::ReadFile(pem_path);
  DWORD size = 0;
  CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr);
  std::vector<BYTE> der(size);
  CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr, nullptr);
  der.resize(size);
  return der;
}

// The test CA in the current user's root store while alive. The store is
// closed at once, which writes the certificate through to where every other
// opening of the store (the chain engine's) reads it. (Windows itself would
// ask the user first; wine does not.)
class RootInStore {
 public:
  explicit RootInStore(std::vector<BYTE> der) : der_(std::move(der)) {
    HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
    if (!store) return;
    added_ = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der_.data(), static_cast<DWORD>(der_.size()),
                                              CERT_STORE_ADD_REPLACE_EXISTING, nullptr) != FALSE;
    CertCloseStore(store, 0);
  }
  ~RootInStore() {
    if (!added_) return;
    HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
    if (!store) return;
    const CERT_CONTEXT* cert = CertCreateCertificateContext(X509_ASN_ENCODING, der_.data(), static_cast<DWORD>(der_.size()));
    if (cert) {
      if (const CERT_CONTEXT* found = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, cert,
                                                                 nullptr)) {
        CertDeleteCertificateFromStore(found);  // frees `found` too
      }
      CertFreeCertificateContext(cert);
    }
    CertCloseStore(store, 0);
  }
  bool added() const { return added_; }

 private:
  std::vector<BYTE> der_;
  bool added_ = false;
};

// Only the chain the system trusts, for the name asked for, gets through;
// the other faults stay failures with the usual text.
TEST(TlsSystemVerifier, TrustsWhatTheChainEngineTrustsForTheRightName) {
  const TestPki& pki = TestPki::Get();
  // OpenSSL's own roots: the system's, and no test file.
  const std::string none = pki.empty_dir + "\\none.pem";
  SetEnvironmentVariableW(L"SSL_CERT_FILE", std::wstring(none.begin(), none.end()).c_str());
  SetEnvironmentVariableW(L"SSL_CERT_DIR", std::wstring(pki.empty_dir.begin(), pki.empty_dir.end()).c_str());
  // One client, whose OpenSSL store is made now, before the test CA joins
  // the system's roots. (The chain engine reads the roots once, so the CA
  // is there before its first use.)
  auto client = testing::LoopbackClient();
  RootInStore root(Der(pki.ca_pem));
  ASSERT_TRUE(root.added());
  struct Case {
    const char* name;
    std::string cert, key;
    const char* host;
    bool ok;
  } cases[] = {
      {"root only the system knows, by IP", pki.server_pem, pki.server_key, "127.0.0.1", true},
      {"root only the system knows, by name", pki.server_pem, pki.server_key, "localhost", true},
      {"system's root, other name", pki.wrong_name_pem, pki.wrong_name_key, "localhost", false},
      {"root known to nobody", pki.foreign_pem, pki.foreign_key, "127.0.0.1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer server([](const TestRequest&, TestConn& conn) { conn.Write(Reply(200, "hello")); },
                      TestServer::Tls{c.cert, c.key});
    auto [resp, err] = client->Get("https://" + std::string(c.host) + ":" + std::to_string(server.port()) + "/x", {});
    if (c.ok) {
      ASSERT_FALSE(err) << err.Text();
      EXPECT_EQ(resp.status, 200);
      EXPECT_EQ(resp.body->ReadAll().value, "hello");
    } else {
      ASSERT_TRUE(err);
      EXPECT_NE(err.Text().find("tls: failed to verify certificate"), std::string::npos) << err.Text();
      EXPECT_EQ(server.requests(), 0);
    }
  }
}

}  // namespace
}  // namespace nubrix::net
