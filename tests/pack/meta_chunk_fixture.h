// Chunk records for manifests built by hand in tests.
#pragma once

#include <cstdint>

#include "pack/format/manifest.h"

namespace nubrix::pack {

// A chunk at <offset> in the contents file whose hash is <fill> repeated.
inline MetaChunk Chunk(uint64_t offset, uint32_t size, uint32_t compressed, uint8_t fill = 7) {
  MetaChunk c;
  c.Hash.assign(32, fill);
  c.PackOffset = offset;
  c.SizeUncompressed = size;
  c.SizeCompressed = compressed;
  return c;
}

}  // namespace nubrix::pack
