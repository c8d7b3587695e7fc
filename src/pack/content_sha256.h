// Incremental SHA-256 on OpenSSL, which uses the CPU's SHA extensions when
// present; chunk hashing is on the hot path of every install and check.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include <openssl/evp.h>

namespace nubrix::pack {

using Digest = std::array<uint8_t, 32>;

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Update(std::span<const uint8_t> data);
  // Returns the digest and starts over for the next message.
  Digest Finish();

 private:
  EVP_MD_CTX* ctx_;
};

// True when `hash` (a manifest chunk hash, any byte container) equals `d`.
template <class H>
bool SameDigest(const Digest& d, const H& hash) {
  if (std::size(hash) != d.size()) return false;
  size_t i = 0;
  for (auto b : hash) {
    if (static_cast<uint8_t>(b) != d[i++]) return false;
  }
  return true;
}

}  // namespace nubrix::pack
