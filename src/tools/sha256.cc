#include "tools/sha256.h"

#include <openssl/evp.h>

#include <cerrno>
#include <fstream>
#include <memory>
#include <vector>

#include "tools/sys_error.h"
#include "tools/u8path.h"

namespace nubrix::tools {

Result<Sha256Digest> Sha256file(const std::string& path) {
  std::ifstream in;
  // Reads of a whole buffer go straight to the file; the stream's own
  // buffer would only add a copy.
  in.rdbuf()->pubsetbuf(nullptr, 0);
  errno = 0;
  in.open(U8Path(path), std::ios::binary);
  if (!in) return SysError("open", path, errno ? errno : ENOENT);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
    return Error("sha256: cannot initialise digest");
  }
  std::vector<char> buf(1 << 20);
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    std::streamsize n = in.gcount();
    if (n > 0) EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<size_t>(n));
  }
  if (in.bad()) return SysError("read", path, errno ? errno : EIO);
  Sha256Digest digest{};
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), digest.data(), &len);
  return digest;
}

}  // namespace nubrix::tools
