// Feeds arbitrary bytes to the manifest decoders, both as a plain record
// stream and as a compressed manifest, under the caps a manifest from the
// network gets (scaled to the fuzzer's memory limit: scripts/fuzz.sh runs
// it with -rss_limit_mb=256). Whatever decodes must validate without
// trouble and survive an encode/decode round trip unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "pack/format/manifest.h"

namespace {

nubrix::pack::MetaLimits Limits() {
  nubrix::pack::MetaLimits l;
  l.max_decompressed = 16 << 20;
  l.max_entries = 100'000;
  l.max_chunks = 400'000;
  return l;
}

void CheckRoundTrip(const nubrix::pack::Meta& meta) {
  (void)nubrix::pack::ValidateMeta(meta);
  auto encoded = nubrix::pack::EncodeMeta(meta);
  if (!encoded.ok()) return;  // e.g. a message too big to write
  nubrix::pack::Meta again;
  if (nubrix::pack::DecodeMeta(encoded.value, &again, Limits()) || !(again == meta)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);

  nubrix::pack::Meta plain;
  if (!nubrix::pack::DecodeMeta(input, &plain, Limits())) CheckRoundTrip(plain);

  size_t pos = 0;
  nubrix::pack::Meta compressed;
  nubrix::Error err = nubrix::pack::ReadCompressedMeta(
      [&](std::span<uint8_t> buf) -> nubrix::Result<size_t> {
        // Small reads, so that message and frame boundaries fall anywhere.
        size_t n = std::min<size_t>({buf.size(), size - pos, 7});
        std::copy_n(data + pos, n, buf.data());
        pos += n;
        return n;
      },
      &compressed, Limits());
  if (!err) CheckRoundTrip(compressed);
  return 0;
}
