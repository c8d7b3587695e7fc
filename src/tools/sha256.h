// SHA-256 on OpenSSL, which uses the CPU's SHA extensions when present:
// chunk hashing is on the hot path of every install and check, and whole
// files are streamed in large reads so big game files never sit in memory.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "base/error.h"

namespace nubrix::tools {

using Sha256Digest = std::array<uint8_t, 32>;

// Incremental digest; Finish gives the digest and starts over for the next
// message, so one object serves a whole stream of chunks.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Update(std::span<const uint8_t> data);
  Sha256Digest Finish();

 private:
  struct Ctx;
  Ctx* ctx_;
};

Sha256Digest Sha256Of(std::span<const uint8_t> data);

Result<Sha256Digest> Sha256file(const std::string& path);

}  // namespace nubrix::tools
