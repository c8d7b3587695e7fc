// Decoding the manifest of a large game (thousands of small files and a few
// hundred large ones) from its compressed form and from the plain record
// stream, and writing it.
#include <benchmark/benchmark.h>

#include <string>

#include "pack/format/manifest.h"

namespace {

using nubrix::pack::Meta;
using nubrix::pack::MetaChunk;

// About 20 GiB of game in 1 MiB chunks: 5000 small files, 200 large ones.
Meta LargeMeta() {
  Meta m;
  m.Info.Id = "bench-build";
  uint64_t offset = 0;
  auto add = [&](const std::string& path, uint64_t size) {
    m.RegisterFile(path, size, 1700000000);
    // The reference stays valid while the chunks are added because nothing else is appended to
    // Entries until the next call of add.
    auto& e = m.Entries.back();
    for (uint64_t done = 0; done < size;) {
      MetaChunk c;
      c.Hash.assign(32, static_cast<uint8_t>(done));
      c.PackOffset = offset;
      // The last chunk takes what is left, so 100 MiB gives exactly 100 full chunks, while a file
      // of 1000 bytes gets one chunk of 1000.
      c.SizeUncompressed = static_cast<uint32_t>(std::min<uint64_t>(size - done, 1 << 20));
      // The added one keeps the size above zero even for a one-byte chunk; a full chunk counts as
      // 524,289 bytes, and offset lays the chunks end to end.
      c.SizeCompressed = c.SizeUncompressed / 2 + 1;
      offset += c.SizeCompressed;
      e.SizeCompressed += c.SizeCompressed;
      done += c.SizeUncompressed;
      e.Chunks.push_back(std::move(c));
    }
  };
  // Sizes run from 1000 to 185,963 bytes, so each small file is a single chunk. With 100 chunks in
  // each large file, the manifest holds 25,000.
  for (int i = 0; i < 5000; ++i) add("data/small/file" + std::to_string(i) + ".dat", 1000 + i * 37);
  for (int i = 0; i < 200; ++i) add("data/large/pack" + std::to_string(i) + ".pak", uint64_t{100} << 20);
  return m;
}

void BM_DecodePlain(benchmark::State& state) {
  std::string stream = nubrix::pack::EncodeMeta(LargeMeta()).value;
  for (auto _ : state) {
    // A fresh Meta for each pass keeps entries of the last one out; building and freeing it is
    // part of the time.
    Meta m;
    benchmark::DoNotOptimize(nubrix::pack::DecodeMeta(stream, &m));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_DecodePlain)->Unit(benchmark::kMillisecond);

void BM_DecodeCompressed(benchmark::State& state) {
  // The compressed manifest is kept in memory, so the loop times no disk reads.
  std::string file;
  (void)nubrix::pack::WriteCompressedMeta(LargeMeta(), [&](std::span<const uint8_t> d) -> nubrix::Error {
    file.append(reinterpret_cast<const char*>(d.data()), d.size());
    return {};
  });
  for (auto _ : state) {
    size_t pos = 0;
    Meta m;
    auto err = nubrix::pack::ReadCompressedMeta(
        [&](std::span<uint8_t> buf) -> nubrix::Result<size_t> {
          // Once pos reaches the end this gives 0, which tells the reader that the input is over.
          size_t n = std::min(buf.size(), file.size() - pos);
          std::copy_n(file.data() + pos, n, buf.data());
          pos += n;
          return n;
        },
        &m);
    benchmark::DoNotOptimize(err);
  }
}
BENCHMARK(BM_DecodeCompressed)->Unit(benchmark::kMillisecond);

void BM_Validate(benchmark::State& state) {
  Meta m = LargeMeta();
  for (auto _ : state) benchmark::DoNotOptimize(nubrix::pack::ValidateMeta(m));
}
BENCHMARK(BM_Validate)->Unit(benchmark::kMillisecond);

void BM_Encode(benchmark::State& state) {
  Meta m = LargeMeta();
  for (auto _ : state) benchmark::DoNotOptimize(nubrix::pack::EncodeMeta(m));
}
BENCHMARK(BM_Encode)->Unit(benchmark::kMillisecond);

}  // namespace
