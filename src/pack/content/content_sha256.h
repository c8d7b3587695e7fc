// Chunk digests of the content pipeline.
#pragma once

#include <cstddef>
#include <iterator>

#include "tools/sha256.h"

namespace nubrix::pack {

using Digest = tools::Sha256Digest;
using tools::Sha256;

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
