#include "tools/sha256.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <vector>

#include "base/sys_error.h"
#include "base/u8path.h"

namespace nubrix::tools {

namespace {
// Fetched once: a digest named by EVP_sha256() is looked up in the
// provider's store (under its lock) at every init, and a check of many
// small files starts a digest per file.
const EVP_MD* Sha256Md() {
  static const EVP_MD* md = [] {
    const EVP_MD* m = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return m ? m : EVP_sha256();
  }();
  return md;
}
}  // namespace

// Ctx stands for OpenSSL's EVP_MD_CTX so the header needs no OpenSSL include.
struct Sha256::Ctx {
  static EVP_MD_CTX* Evp(Ctx* c) { return reinterpret_cast<EVP_MD_CTX*>(c); }
};

Sha256::Sha256() : ctx_(reinterpret_cast<Ctx*>(EVP_MD_CTX_new())) {
  if (!ctx_ || EVP_DigestInit_ex(Ctx::Evp(ctx_), Sha256Md(), nullptr) != 1) std::abort();
}

Sha256::~Sha256() { EVP_MD_CTX_free(Ctx::Evp(ctx_)); }

void Sha256::Update(std::span<const uint8_t> data) {
  if (!data.empty()) EVP_DigestUpdate(Ctx::Evp(ctx_), data.data(), data.size());
}

Sha256Digest Sha256::Finish() {
  Sha256Digest d{};
  unsigned int len = 0;
  EVP_DigestFinal_ex(Ctx::Evp(ctx_), d.data(), &len);
  EVP_DigestInit_ex(Ctx::Evp(ctx_), Sha256Md(), nullptr);
  return d;
}

Sha256Digest Sha256Of(std::span<const uint8_t> data) {
  Sha256Digest d{};
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), d.data(), &len, Sha256Md(), nullptr);
  return d;
}

Result<Sha256Digest> Sha256file(const std::string& path) {
  std::ifstream in;
  // Reads of a whole buffer go straight to the file; the stream's own
  // buffer would only add a copy.
  in.rdbuf()->pubsetbuf(nullptr, 0);
  errno = 0;
  in.open(U8Path(path), std::ios::binary);
  if (!in) return MakeSysError("open", path, errno ? errno : ENOENT);
  Sha256 hash;
  std::vector<char> buf(1 << 20);
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    std::streamsize n = in.gcount();
    if (n > 0) hash.Update({reinterpret_cast<const uint8_t*>(buf.data()), static_cast<size_t>(n)});
  }
  if (in.bad()) return MakeSysError("read", path, errno ? errno : EIO);
  return hash.Finish();
}

}  // namespace nubrix::tools
