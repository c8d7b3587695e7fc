// The update's Authenticode check on a real WinVerifyTrust (wine): only the
// program signed by the expected certificate, unchanged, passes. The
// samples lie beside the test (tests/updater/CMakeLists.txt); both signing
// certificates are made roots of the user's store for the test, so that a
// refusal is the signer's or the digest's doing, not the chain's.
#include <windows.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/registry/wide_win.h"
#include "updater/code_signature.h"

namespace nubrix::updater {
namespace {

std::wstring SamplesFolder() {
  wchar_t self[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring path(self, n);
  return path.substr(0, path.find_last_of(L'\\') + 1) + L"samples\\";
}

std::string Sample(const wchar_t* name) { return platform::Narrow(SamplesFolder() + name); }

// The certificate of a PEM file in the user's root store while alive.
class Root {
 public:
  explicit Root(const wchar_t* pem_name) {
    std::ifstream in(std::filesystem::path(SamplesFolder() + pem_name), std::ios::binary);
    const std::string pem((std::istreambuf_iterator<char>(in)), {});
    DWORD size = 0;
    CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr);
    der_.resize(size);
    CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, der_.data(), &size, nullptr, nullptr);
    HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
    if (!store) return;
    // Closed at once: written through for the verifier's own opening.
    added_ = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der_.data(), size,
                                              CERT_STORE_ADD_REPLACE_EXISTING, nullptr) != FALSE;
    CertCloseStore(store, 0);
  }
  ~Root() {
    HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
    if (!store) return;
    if (const CERT_CONTEXT* cert =
            CertCreateCertificateContext(X509_ASN_ENCODING, der_.data(), static_cast<DWORD>(der_.size()))) {
      if (const CERT_CONTEXT* found =
              CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, cert, nullptr)) {
        CertDeleteCertificateFromStore(found);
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

TEST(CodeSignature, OnlyTheExpectedSignerOnAnUnchangedProgramPasses) {
  Root signer(L"signer.pem");
  Root other(L"other-signer.pem");
  ASSERT_TRUE(signer.added());
  ASSERT_TRUE(other.added());
  struct Case {
    const wchar_t* file;
    std::string want;  // a part of the error; empty: accepted
  } cases[] = {
      {L"signed.exe", ""},
      {L"other.exe", "update signed by another certificate"},
      {L"changed.exe", "update signature does not verify"},
      {L"unsigned.exe", "update signature does not verify"},
  };
  for (const Case& c : cases) {
    const std::string name = platform::Narrow(c.file);
    Error err = VerifyCodeSignature(Sample(c.file), NUBRIX_TEST_SIGNER);
    if (c.want.empty()) {
      EXPECT_FALSE(err) << name << ": " << err.Text();
    } else {
      EXPECT_NE(err.Text().find(c.want), std::string::npos) << name << ": " << err.Text();
    }
    // A build configured with no signer checks nothing.
    EXPECT_FALSE(VerifyCodeSignature(Sample(c.file), "")) << name;
  }
  // The test certificate's build is no configured one.
  EXPECT_EQ(BuiltInCodeSigner(), "");
}

}  // namespace
}  // namespace nubrix::updater
