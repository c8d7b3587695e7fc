// A Zstandard stream around the typed record stream of one value: the
// stored and served form of manifests and patch manifests.
#pragma once

#include "pack/format/record_stream.h"
#include "base/error.h"

namespace nubrix::pack {

// Decodes exactly one value of record type `type` into `value`. The stream
// comes from the network: more than `max_decompressed` bytes out of the
// decompressor, or more than `limits` allow, fail before the allocation.
Error ReadCompressedRecord(const ReadFn& source, const LocalType& type, void* value,
                           uint64_t max_decompressed = uint64_t{256} << 20, const DecodeLimits& limits = {});
// Encodes one value with a fresh writer and compresses it; `level` 0 is
// Zstandard's default.
Error WriteCompressedRecord(const LocalType& type, const void* value, const WriteFn& sink, int level = 0);

}  // namespace nubrix::pack
