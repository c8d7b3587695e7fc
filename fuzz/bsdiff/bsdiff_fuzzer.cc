// Feeds arbitrary patches to the BSDIFF40 reader. Input: two bytes of
// source length, two bytes of expected new size, the source, the patch.
// Whatever the patch says, the output must stay within the expected size
// and a failure must be "corrupt patch".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "pack/patch_format/bsdiff.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  size_t source_len = std::min<size_t>(data[0] | (data[1] << 8), size - 4);
  const int64_t expected = data[2] | (data[3] << 8);
  const uint8_t* source = data + 4;
  const uint8_t* patch = source + source_len;
  const size_t patch_len = size - 4 - source_len;

  size_t pos = 0;
  uint64_t written = 0;
  nubrix::pack::BsdiffInput in;
  in.source = [&](uint64_t off, std::span<uint8_t> buf) -> nubrix::Result<size_t> {
    if (off >= source_len) return size_t{0};
    size_t n = std::min<size_t>(buf.size(), source_len - off);
    std::memcpy(buf.data(), source + off, n);
    return n;
  };
  in.source_size = source_len;
  in.patch = [&](std::span<uint8_t> buf) -> nubrix::Result<size_t> {
    // Small reads, so that block boundaries fall anywhere.
    size_t n = std::min<size_t>({buf.size(), patch_len - pos, 13});
    std::memcpy(buf.data(), patch + pos, n);
    pos += n;
    return n;
  };
  in.patch_size = patch_len;
  in.expected_new_size = expected;
  nubrix::Error err = nubrix::pack::ApplyBsdiff(in, [&](std::span<const uint8_t> d) -> nubrix::Error {
    written += d.size();
    return {};
  });
  if (written > static_cast<uint64_t>(expected)) std::abort();
  if (pos > patch_len) std::abort();
  if (err && err.Text() != nubrix::pack::kCorruptPatch) std::abort();
  if (!err && written != static_cast<uint64_t>(expected)) std::abort();
  return 0;
}
