#include <openssl/evp.h>

#include "platform/device.h"
#include "tools/gofmt.h"

namespace nubrix::platform {

std::string Md5UpperHex(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), digest, &len, EVP_md5(), nullptr);
  std::string out;
  for (unsigned i = 0; i < len; ++i) out += Sprintf("%02X", digest[i]);
  return out;
}

}  // namespace nubrix::platform
