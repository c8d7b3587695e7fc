/*
 * Collects the three blocks of a BSDIFF40 patch in temporary files and then joins them into one
 * patch behind its header. The header comes first but holds the lengths of the first two blocks,
 * so it can't be made until they are complete. Create opens the files and sets up the sinks, which
 * count what they write; CopyTo is called once, after the last write, and the destructor removes
 * the files.
 */
#include "patch_spool.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/gofmt.h"
#include "base/u8path.h"
#include "pack/patch_format/bsdiff.h"

namespace nubrix::packtool {

namespace fs = std::filesystem;
using tools::PathString;
using tools::U8Path;

Result<std::unique_ptr<PatchSpool>> PatchSpool::Create(const fs::path& stem) {
  std::unique_ptr<PatchSpool> spool(new PatchSpool());
  const char* suffixes[] = {".ctrl", ".diff", ".extra"};
  for (size_t i = 0; i < spool->blocks_.size(); ++i) {
    Block& b = spool->blocks_[i];
    b.path = U8Path(PathString(stem) + suffixes[i]);
    b.file.open(b.path, std::ios::binary | std::ios::trunc);
    // A file that was not made is not removed by the destructor either:
    // it may be somebody else's.
    if (!b.file) {
      b.path.clear();
      return Errorf("create %s: failed", PathString(U8Path(PathString(stem) + suffixes[i])));
    }
  }
  spool->sinks_.ctrl = spool->SinkFor(spool->blocks_[0]);
  spool->sinks_.diff = spool->SinkFor(spool->blocks_[1]);
  spool->sinks_.extra = spool->SinkFor(spool->blocks_[2]);
  return spool;
}

PatchSpool::~PatchSpool() {
  for (Block& b : blocks_) {
    if (b.path.empty()) continue;
    b.file.close();
    std::error_code ec;
    fs::remove(b.path, ec);
  }
}

// The sink keeps a reference to the block, so it must not be called after the spool is gone.
ByteSink PatchSpool::SinkFor(Block& b) {
  return [&b](std::span<const uint8_t> d) -> Error {
    b.file.write(reinterpret_cast<const char*>(d.data()), static_cast<std::streamsize>(d.size()));
    if (!b.file) return Errorf("write %s: failed", PathString(b.path));
    // Counted only after a successful write, since CopyTo reads back exactly this many bytes.
    b.size += d.size();
    return {};
  };
}

uint64_t PatchSpool::size() const {
  uint64_t n = pack::kBsdiffHeaderSize;
  for (const Block& b : blocks_) n += b.size;
  return n;
}

// The length of the extra block isn't in the header: it is what follows the other two.
Error PatchSpool::CopyTo(uint64_t new_size, const ByteSink& out) {
  uint8_t header[pack::kBsdiffHeaderSize];
  std::memcpy(header, pack::kBsdiffMagic, 8);
  pack::EncodeBsdiffInt(static_cast<int64_t>(blocks_[0].size), header + 8);
  pack::EncodeBsdiffInt(static_cast<int64_t>(blocks_[1].size), header + 16);
  pack::EncodeBsdiffInt(static_cast<int64_t>(new_size), header + 24);
  if (Error err = out(header)) return err;
  std::vector<uint8_t> buf(1 << 20);
  for (Block& b : blocks_) {
    // Closing writes out what is still buffered, which must be on disk before the file is read
    // back. A second close would fail, and so would a second CopyTo.
    b.file.close();
    if (!b.file) return Errorf("write %s: failed", PathString(b.path));
    std::ifstream in(b.path, std::ios::binary);
    if (!in) return Errorf("open %s: failed", PathString(b.path));
    for (uint64_t done = 0; done < b.size;) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(buf.size(), b.size - done));
      in.read(reinterpret_cast<char*>(buf.data()), static_cast<std::streamsize>(n));
      if (static_cast<size_t>(in.gcount()) != n) return Errorf("read %s: the file changed while being read", PathString(b.path));
      if (Error err = out({buf.data(), n})) return err;
      done += n;
    }
  }
  return {};
}

}  // namespace nubrix::packtool
