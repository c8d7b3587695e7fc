#include "pack/content/chunk_seed.h"

#include <algorithm>
#include <cstring>

#include "pack/content/content_sha256.h"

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

// Opens the destination for writing as it is, so that chunks already in
// place behind the write point stay; creates it when it is not there (or is
// not a plain file: the name is replaced, never what it points to).
Error OpenOut(const SafeDir& root, const std::string& rel, File& out) {
  if (out.IsOpen()) return {};
  Result<File> f = root.OpenWrite(rel);
  if (f.err) f = root.CreateOrTruncate(rel);
  if (f.err) return f.err;
  out = std::move(f.value);
  return {};
}

// Whether the chunk `c` is in place at `offset` of `in`.
bool InPlace(File& in, uint64_t offset, const MetaChunk& c, Sha256& hash, std::vector<uint8_t>& buf) {
  if (in.Seek(offset)) return false;
  uint64_t left = c.SizeUncompressed;
  while (left > 0) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(left, buf.size()));
    auto [n, err] = in.Read(std::span<uint8_t>(buf.data(), want));
    if (err || n == 0) break;
    hash.Update(std::span<const uint8_t>(buf.data(), n));
    left -= n;
  }
  const Digest d = hash.Finish();
  return left == 0 && SameDigest(d, c.Hash);
}

}  // namespace

bool ChunkSeed::CopyChunk(const SafeDir& root, const ChunkPlace& p, const MetaChunk& c, const std::string& dst,
                          uint64_t at, File& out, Sha256& hash, std::vector<uint8_t>& buf, Error& werr) const {
  auto [in, ierr] = root.OpenRead(PathOf(p));
  if (ierr || in.Seek(p.offset)) return false;
  if ((werr = OpenOut(root, dst, out))) return false;
  if ((werr = out.Seek(at))) return false;
  const bool read = CopyRun(in, out, c.SizeUncompressed, hash, buf, werr);
  const Digest got = hash.Finish();
  return !werr && read && SameDigest(got, c.Hash);
}

Error ChunkSeed::Fill(const SafeDir& root, GroupingMessage& m, ProgressReceiver* progress) const {
  File out;
  std::vector<uint8_t> buf(kCopyBuffer);
  Sha256 hash;
  // From the front, for as long as each chunk is found.
  while (!m.chunks.empty()) {
    const MetaChunk& c = m.chunks.front();
    const ChunkPlace* p = Find(c.Hash, m.dstFile, m.dstOffset);
    if (!p || p->size != c.SizeUncompressed) break;
    Error werr;
    if (!CopyChunk(root, *p, c, m.dstFile, m.dstOffset, out, hash, buf, werr)) {
      if (werr) return werr;
      break;  // the place held something else by now: the chunk is fetched
    }
    m.dstOffset += c.SizeUncompressed;
    m.chunks = m.chunks.subspan(1);
    copied_.fetch_add(c.SizeUncompressed);
    AddMetric(progress, MetricWritten, c.SizeUncompressed);
  }
  if (m.chunks.empty()) {
    // Whatever lay beyond the file's end goes.
    if (Error err = OpenOut(root, m.dstFile, out)) return err;
    if (Error err = out.Truncate(m.dstOffset)) return err;
  } else if (Error err = FillAroundGap(root, m, out, hash, buf, progress)) {
    return err;
  }
  if (out.IsOpen()) return out.Close();
  return {};
}

Error ChunkSeed::FillAroundGap(const SafeDir& root, GroupingMessage& m, File& out, Sha256& hash,
                               std::vector<uint8_t>& buf, ProgressReceiver* progress) const {
  auto [in, ierr] = root.OpenRead(m.dstFile);
  if (ierr) return {};
  enum Kind : uint8_t { kMissing, kInPlace, kElsewhere };
  const size_t n = m.chunks.size();
  if (n < 2) return {};
  // A file whose last chunk is missing too is fetched to its end anyway:
  // known after one chunk's read instead of the whole file's.
  uint64_t last_at = m.dstOffset;
  for (size_t j = 0; j + 1 < n; ++j) last_at += m.chunks[j].SizeUncompressed;
  const MetaChunk& last = m.chunks[n - 1];
  const ChunkPlace* last_place = Find(last.Hash, m.dstFile, 0);
  if (!(last_place && last_place->size == last.SizeUncompressed) && !InPlace(in, last_at, last, hash, buf)) return {};
  std::vector<Kind> kind(n, kMissing);
  std::vector<const ChunkPlace*> place(n, nullptr);
  size_t gap_end = 0;
  uint64_t offset = m.dstOffset;
  for (size_t j = 0; j < n; offset += m.chunks[j++].SizeUncompressed) {
    const MetaChunk& c = m.chunks[j];
    // The first chunk is missing: that is where the front copy stopped.
    // Behind it a chunk may be in place, or found in another file.
    const ChunkPlace* p = j > 0 ? Find(c.Hash, m.dstFile, 0) : nullptr;
    if (j > 0 && InPlace(in, offset, c, hash, buf)) {
      kind[j] = kInPlace;
    } else if (p && p->size == c.SizeUncompressed) {
      kind[j] = kElsewhere;
      place[j] = p;
    }
    if (kind[j] == kMissing) {
      // A second run of missing chunks: the file is fetched from the
      // first one to its end.
      if (gap_end != 0 && gap_end != j) return {};
      gap_end = j + 1;
    }
  }
  if (gap_end == n) return {};  // nothing in place behind the gap
  uint64_t copied = 0, in_place = 0;
  offset = m.dstOffset;
  for (size_t j = 0; j < n; offset += m.chunks[j++].SizeUncompressed) {
    if (kind[j] == kInPlace) in_place += m.chunks[j].SizeUncompressed;
    if (kind[j] != kElsewhere) continue;
    Error werr;
    if (!CopyChunk(root, *place[j], m.chunks[j], m.dstFile, offset, out, hash, buf, werr)) return werr;
    copied += m.chunks[j].SizeUncompressed;
  }
  copied_.fetch_add(copied);
  AddMetric(progress, MetricWritten, copied);
  AddMetric(progress, MetricVerified, in_place);
  m.chunks = m.chunks.first(gap_end);
  m.keepTail = true;
  return {};
}

}  // namespace nubrix::pack
