#include "certs.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace nubrix::devservice {
namespace {

template <auto Fn>
struct Deleter {
  template <class T>
  void operator()(T* p) const {
    Fn(p);
  }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO_free_all>>;

constexpr long kDay = 24 * 60 * 60;

Error SslError(const std::string& what) {
  unsigned long code = ERR_get_error();
  char buf[256] = {0};
  if (code != 0) ERR_error_string_n(code, buf, sizeof(buf));
  ERR_clear_error();
  return Error(what + (code ? std::string(": ") + buf : std::string()));
}

PkeyPtr NewKey() { return PkeyPtr(EVP_EC_gen("P-256")); }

bool IsIpAddress(const std::string& name) {
  ASN1_OCTET_STRING* ip = a2i_IPADDRESS(name.c_str());
  if (!ip) {
    ERR_clear_error();
    return false;
  }
  ASN1_OCTET_STRING_free(ip);
  return true;
}

Error AddExt(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (!ext) return SslError("make extension " + value);
  int ok = X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
  return ok ? Error() : SslError("add extension");
}

// A certificate for `key`, signed by `issuer_key` (self-signed when
// `issuer` is null).
Result<X509Ptr> MakeCert(EVP_PKEY* key, const std::string& cn, X509* issuer, EVP_PKEY* issuer_key, long days,
                         const std::vector<std::pair<int, std::string>>& exts) {
  X509Ptr cert(X509_new());
  if (!cert) return SslError("X509_new");
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof(serial));
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof(serial), nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -kDay);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), days * kDay);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Nubrix devservice"), -1,
                             -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1,
                             0);
  X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
  X509* iss = issuer ? issuer : cert.get();
  for (const auto& [nid, value] : exts) {
    if (auto err = AddExt(cert.get(), iss, nid, value)) return err;
  }
  if (!X509_sign(cert.get(), issuer_key, EVP_sha256())) return SslError("sign certificate");
  return cert;
}

Error WriteFileAtomic(const std::string& path, const std::string& data, mode_t mode) {
  std::string tmp = path + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return Error("create " + tmp + " failed");
  bool ok = ::write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
  ok = (::fsync(fd) == 0) && ok;
  ::close(fd);
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) return Error("write " + path + " failed");
  return {};
}

std::string CertPem(X509* cert) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(bio.get(), cert);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, n);
}

std::string KeyPem(EVP_PKEY* key) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, n);
}

X509Ptr ReadCert(const std::string& path) {
  BioPtr bio(BIO_new_file(path.c_str(), "r"));
  if (!bio) {
    ERR_clear_error();
    return nullptr;
  }
  X509Ptr c(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  ERR_clear_error();
  return c;
}

PkeyPtr ReadKey(const std::string& path) {
  BioPtr bio(BIO_new_file(path.c_str(), "r"));
  if (!bio) {
    ERR_clear_error();
    return nullptr;
  }
  PkeyPtr k(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  ERR_clear_error();
  return k;
}

// The SAN entries of a certificate, as "IP:x" / "DNS:x", sorted.
std::vector<std::string> SanList(X509* cert) {
  std::vector<std::string> out;
  auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  if (!names) return out;
  for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
    GENERAL_NAME* gn = sk_GENERAL_NAME_value(names, i);
    if (gn->type == GEN_DNS) {
      const auto* s = gn->d.dNSName;
      out.push_back("DNS:" + std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                                         ASN1_STRING_length(s)));
    } else if (gn->type == GEN_IPADD) {
      const auto* ip = gn->d.iPAddress;
      int len = ASN1_STRING_length(ip);
      char txt[INET6_ADDRSTRLEN] = {0};
      if ((len == 4 || len == 16) &&
          ::inet_ntop(len == 4 ? AF_INET : AF_INET6, ASN1_STRING_get0_data(ip), txt, sizeof(txt))) {
        out.push_back(std::string("IP:") + txt);
      }
    }
  }
  GENERAL_NAMES_free(names);
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> WantedSans(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const auto& n : names) out.push_back((IsIpAddress(n) ? "IP:" : "DNS:") + n);
  std::sort(out.begin(), out.end());
  return out;
}

bool ValidForAWhile(X509* cert) {
  time_t soon = time(nullptr) + kDay;
  return X509_cmp_time(X509_get0_notAfter(cert), &soon) > 0;
}

// Holds an exclusive lock on the folder so two services starting on the
// same data folder agree on one CA.
class FolderLock {
 public:
  explicit FolderLock(const std::string& dir) : fd_(::open((dir + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~FolderLock() {
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  int fd_;
};

}  // namespace

Result<CertFiles> EnsureCertificates(const std::string& dir, const std::vector<std::string>& names) {
  if (names.empty()) return Error("no certificate names");
  ::mkdir(dir.c_str(), 0700);
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return Error("data folder " + dir + " unusable");
  FolderLock lock(dir);

  CertFiles f{dir + "/ca.pem", dir + "/ca.key", dir + "/server.pem", dir + "/server.key"};

  X509Ptr ca = ReadCert(f.ca_cert);
  PkeyPtr ca_key = ReadKey(f.ca_key);
  bool new_ca = !ca || !ca_key || X509_check_private_key(ca.get(), ca_key.get()) != 1 || !ValidForAWhile(ca.get());
  ERR_clear_error();
  if (new_ca) {
    ca_key = NewKey();
    if (!ca_key) return SslError("make CA key");
    auto [cert, err] = MakeCert(ca_key.get(), "Nubrix devservice test CA", nullptr, ca_key.get(), 3650,
                                {{NID_basic_constraints, "critical,CA:TRUE"},
                                 {NID_key_usage, "critical,keyCertSign,cRLSign"},
                                 {NID_subject_key_identifier, "hash"}});
    if (err) return err;
    ca = std::move(cert);
    if (auto e = WriteFileAtomic(f.ca_key, KeyPem(ca_key.get()), 0600)) return e;
    if (auto e = WriteFileAtomic(f.ca_cert, CertPem(ca.get()), 0644)) return e;
  }

  X509Ptr server = ReadCert(f.server_cert);
  PkeyPtr server_key = ReadKey(f.server_key);
  bool reuse = !new_ca && server && server_key && X509_check_private_key(server.get(), server_key.get()) == 1 &&
               X509_verify(server.get(), ca_key.get()) == 1 && ValidForAWhile(server.get()) &&
               SanList(server.get()) == WantedSans(names);
  ERR_clear_error();
  if (reuse) return f;

  server_key = NewKey();
  if (!server_key) return SslError("make server key");
  std::string san;
  for (const auto& n : names) san += (san.empty() ? "" : ",") + std::string(IsIpAddress(n) ? "IP:" : "DNS:") + n;
  auto [cert, err] = MakeCert(server_key.get(), names.front(), ca.get(), ca_key.get(), 365,
                              {{NID_basic_constraints, "critical,CA:FALSE"},
                               {NID_key_usage, "critical,digitalSignature,keyEncipherment"},
                               {NID_ext_key_usage, "serverAuth"},
                               {NID_subject_key_identifier, "hash"},
                               {NID_authority_key_identifier, "keyid:always"},
                               {NID_subject_alt_name, san}});
  if (err) return err;
  if (auto e = WriteFileAtomic(f.server_key, KeyPem(server_key.get()), 0600)) return e;
  if (auto e = WriteFileAtomic(f.server_cert, CertPem(cert.get()) + CertPem(ca.get()), 0644)) return e;
  return f;
}

}  // namespace nubrix::devservice
