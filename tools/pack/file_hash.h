// SHA-256 for the publisher tool (OpenSSL's EVP digest).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

namespace nubrix::packtool {

using Digest = std::array<uint8_t, 32>;

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Update(std::span<const uint8_t> data);
  Digest Final();  // also resets for the next message

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

Digest Sha256Of(std::span<const uint8_t> data);

}  // namespace nubrix::packtool
