#include "pack/chunk_seed.h"

#include <algorithm>
#include <cstring>

#include "pack/content_sha256.h"

namespace nubrix::pack {

uint64_t ChunkSeed::Key(const std::vector<uint8_t>& hash) {
  uint64_t k = 0;
  std::memcpy(&k, hash.data(), std::min(hash.size(), sizeof(k)));
  return k;
}

void ChunkSeed::AddEntry(const MetaEntry& e) {
  const uint32_t file = static_cast<uint32_t>(paths_.size());
  bool used = false;
  uint64_t offset = 0;
  for (const MetaChunk& c : e.Chunks) {
    const uint64_t at = offset;
    offset += c.SizeUncompressed;
    if (c.Hash.size() != Digest().size()) continue;
    const uint64_t key = Key(c.Hash);
    if (places_.contains(key)) continue;
    if (places_.size() >= max_places_) {
      ++left_out_;
      continue;
    }
    places_.emplace(key, ChunkPlace{file, at, c.SizeUncompressed});
    used = true;
  }
  if (used) paths_.push_back(e.Path);
}

const ChunkPlace* ChunkSeed::Find(const std::vector<uint8_t>& hash, const std::string& not_in, uint64_t from) const {
  if (hash.size() != Digest().size()) return nullptr;
  auto it = places_.find(Key(hash));
  if (it == places_.end()) return nullptr;
  const ChunkPlace& p = it->second;
  if (paths_[p.file] == not_in && p.offset + p.size > from) return nullptr;
  return &p;
}

namespace {

constexpr size_t kCopyBuffer = 1 << 20;

// Streams `size` bytes from `in` to `out` through `hash`. False when the
// source ends early or cannot be read; a write error goes to `werr`.
bool CopyRun(File& in, File& out, uint64_t size, Sha256& hash, std::vector<uint8_t>& buf, Error& werr) {
  while (size > 0) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(size, buf.size()));
    auto [n, rerr] = in.Read(std::span<uint8_t>(buf.data(), want));
    if (rerr || n == 0) return false;
    const auto data = std::span<const uint8_t>(buf.data(), n);
    hash.Update(data);
    if ((werr = out.Write(data))) return false;
    size -= n;
  }
  return true;
}

}  // namespace

Error ChunkSeed::Fill(const SafeDir& root, GroupingMessage& m, ProgressReceiver* progress) const {
  File out;
  std::vector<uint8_t> buf;
  Sha256 hash;
  while (!m.chunks.empty()) {
    const MetaChunk& c = m.chunks.front();
    const ChunkPlace* p = Find(c.Hash, m.dstFile, m.dstOffset);
    if (!p || p->size != c.SizeUncompressed) break;
    auto [in, ierr] = root.OpenRead(PathOf(*p));
    if (ierr || in.Seek(p->offset)) break;
    if (!out.IsOpen()) {
      auto [f, oerr] = m.dstOffset == 0 ? root.CreateOrTruncate(m.dstFile) : root.OpenWrite(m.dstFile);
      if (oerr) return oerr;
      out = std::move(f);
      if (Error err = out.Truncate(m.dstOffset)) return err;
      if (Error err = out.Seek(m.dstOffset)) return err;
      buf.resize(kCopyBuffer);
    }
    Error werr;
    const bool read = CopyRun(in, out, c.SizeUncompressed, hash, buf, werr);
    const Digest got = hash.Finish();
    if (werr) return werr;
    if (!read || !SameDigest(got, c.Hash)) {
      // The place held something else by now: the chunk is fetched.
      if (Error err = out.Truncate(m.dstOffset)) return err;
      break;
    }
    m.dstOffset += c.SizeUncompressed;
    m.chunks = m.chunks.subspan(1);
    copied_.fetch_add(c.SizeUncompressed);
    AddMetric(progress, MetricWritten, c.SizeUncompressed);
  }
  if (out.IsOpen()) return out.Close();
  return {};
}

}  // namespace nubrix::pack
