/*
 * Builds a small certificate hierarchy on disk with OpenSSL and hands out the file paths.
 * TestPki::Get makes two authorities and three leaves on its first call: each gets a signed
 * certificate from MakeCert and its PEM files from Save, all in a folder from MakeScratchDir. The
 * OpenSSL objects are freed once the files are written, so tests work from paths alone.
 * TrustTestCa then points OpenSSL at one of the two authorities and leaves the other untrusted.
 */
#include "test_pki.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "test_os.h"

namespace nubrix::net::testing {
namespace {

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test pki: ") + what);
}

void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  // The context starts uninitialised; clearing its database pointer tells OpenSSL that there is no
  // configuration to look names up in.
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  Check(ext != nullptr && X509_add_ext(cert, ext, -1) == 1, "extension");
  // X509_add_ext stored a copy, so this one is still ours to free.
  X509_EXTENSION_free(ext);
}

// A P-256 certificate for `name`, valid from an hour ago for 30 days;
// self-signed when `issuer` is null.
Cert MakeCert(const std::string& name, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuer_key, const char* san) {
  Cert cert(X509_new());
  Check(cert != nullptr, "new certificate");
  // The field counts from zero: 2 means version 3, the one that may carry extensions.
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  Check(RAND_bytes(serial, sizeof serial) == 1, "serial");
  serial[0] &= 0x7f;  // a positive number
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600);
  X509_NAME* subject = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(name.c_str()), -1,
                             -1, 0);
  X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : subject);
  X509_set_pubkey(cert.get(), key);
  X509* signer = issuer ? issuer : cert.get();
  // "hash" digests the public key, so X509_set_pubkey has to come first. An issuer needs this
  // extension before it signs leaves, because "keyid:always" below copies the identifier from the
  // issuer's certificate.
  AddExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
  if (issuer) {
    AddExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
    AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(cert.get(), signer, NID_subject_alt_name, san);
  } else {
    AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  }
  // Signing comes last because the signature covers the fields and extensions set above. X509_sign
  // returns the signature's length, so success is any value above 0, not just 1.
  Check(X509_sign(cert.get(), issuer ? issuer_key : key, EVP_sha256()) > 0, "sign");
  return cert;
}

// `<dir>/<name>.pem` and `<dir>/<name>.key` (PKCS#8, unencrypted).
void Save(const std::string& dir, const std::string& name, X509* cert, EVP_PKEY* key) {
  BIO* out = BIO_new_file((dir + "/" + name + ".pem").c_str(), "w");
  Check(out != nullptr && PEM_write_bio_X509(out, cert) == 1, "write certificate");
  BIO_free(out);
  out = BIO_new_file((dir + "/" + name + ".key").c_str(), "w");
  Check(out != nullptr && PEM_write_bio_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
        "write key");
  BIO_free(out);
}

struct Ca {
  Key key;
  Cert cert;
};

Ca MakeCa(const std::string& dir, const std::string& name) {
  Ca ca{Key(EVP_EC_gen("P-256")), nullptr};
  Check(ca.key != nullptr, "key");
  ca.cert = MakeCert(name, ca.key.get(), nullptr, nullptr, nullptr);
  Save(dir, name, ca.cert.get(), ca.key.get());
  return ca;
}

void MakeLeaf(const std::string& dir, const Ca& ca, const std::string& name, const char* san) {
  Key key(EVP_EC_gen("P-256"));
  Check(key != nullptr, "key");
  Cert cert = MakeCert(name, key.get(), ca.cert.get(), ca.key.get(), san);
  Save(dir, name, cert.get(), key.get());
}

// The scratch folders of this process, removed at its exit. A forked child
// that exits normally must not take them from its parent.
class ScratchDirs {
 public:
  ~ScratchDirs() {
    if (CurrentProcessId() != owner_) return;
    std::error_code ec;
    // The error code keeps remove_all from throwing out of a destructor, and a folder that cannot
    // be removed does not stop the rest.
    for (const std::string& dir : dirs_) std::filesystem::remove_all(dir, ec);
  }
  void Add(std::string dir) {
    std::lock_guard<std::mutex> lock(mu_);
    dirs_.push_back(std::move(dir));
  }

 private:
  const int owner_ = CurrentProcessId();
  std::mutex mu_;  // guards dirs_
  std::vector<std::string> dirs_;
};

}  // namespace

std::string MakeScratchDir(const std::string& prefix) {
  static ScratchDirs dirs;
  static std::mutex mu;
  static std::mt19937_64 random{std::random_device{}()};
  const std::filesystem::path temp = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string suffix;
    {
      std::lock_guard<std::mutex> lock(mu);
      for (int i = 0; i < 6; ++i) suffix += "abcdefghijklmnopqrstuvwxyz0123456789"[random() % 36];
    }
    // create_directory is false when the name is taken: a folder someone
    // else made is never used.
    std::filesystem::path dir = temp / (prefix + "-" + suffix);
    std::error_code ec;
    if (std::filesystem::create_directory(dir, ec)) {
      dirs.Add(dir.string());
      return dir.string();
    }
    // Without an error the name was merely taken, and the next attempt draws another. A real
    // error, such as a temporary folder that cannot be written, would meet the other attempts too,
    // so it ends the search at once.
    if (ec) throw std::runtime_error("cannot make " + dir.string() + ": " + ec.message());
  }
  throw std::runtime_error("no free scratch folder name under " + temp.string());
}

// Binary mode keeps line endings as they are. A file that cannot be opened yields an empty string,
// not an exception.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

const TestPki& TestPki::Get() {
  // The initialiser of a local static runs once while concurrent callers wait. If it throws, the
  // next call starts over in a new folder.
  static const TestPki pki = [] {
    TestPki p;
    p.dir = MakeScratchDir("nubrix-net-pki");
    Ca ca = MakeCa(p.dir, "ca");
    Ca other = MakeCa(p.dir, "other-ca");
    // The name becomes both the common name and the file stem, so the paths set below have to
    // repeat these names.
    MakeLeaf(p.dir, ca, "server", "DNS:localhost,IP:127.0.0.1");
    MakeLeaf(p.dir, other, "foreign", "DNS:localhost,IP:127.0.0.1");
    MakeLeaf(p.dir, ca, "wrong-name", "DNS:elsewhere.test");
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
  SetEnvVar("SSL_CERT_FILE", p.ca_pem);
  // If this were unset, OpenSSL would fall back to its built-in directory and could find the
  // machine's roots; an empty folder adds none.
  SetEnvVar("SSL_CERT_DIR", p.empty_dir);
}

}  // namespace nubrix::net::testing
