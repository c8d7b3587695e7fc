#include <algorithm>
#include <cstring>
#include <vector>

#include "pack/patch_format/bsdiff.h"
#include "pack/patch_format/bzip2_stream.h"

namespace nubrix::pack {

namespace {

constexpr size_t kPiece = 1 << 20;
// Read step for the in-memory blocks, so that a header that lies about a
// length cannot make us reserve more than the bytes that really arrive.
constexpr size_t kBlockStep = 1 << 20;

Error Corrupt() { return Error(kCorruptPatch); }

// Reads `n` bytes of the patch into `dst`, growing it as data arrives.
Error ReadBlock(const ReadFn& patch, uint64_t n, std::vector<uint8_t>* dst) {
  dst->clear();
  while (dst->size() < n) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(n - dst->size(), kBlockStep));
    size_t at = dst->size();
    dst->resize(at + want);
    size_t filled = 0;
    while (filled < want) {
      auto [got, err] = patch(std::span<uint8_t>(dst->data() + at + filled, want - filled));
      if (err) return err;
      if (got == 0) return Corrupt();  // the patch ends before its blocks do
      filled += got;
    }
  }
  return {};
}

// Source reads through a window, refilled whenever a seek leaves it.
class SourceWindow {
 public:
  SourceWindow(const ReadAtFn& read, uint64_t size)
      : read_(read), size_(size), buf_(static_cast<size_t>(std::clamp<uint64_t>(size, 1, kPiece))) {}

  // Exactly dst.size() bytes from `pos`; the caller has checked the range.
  Error Read(uint64_t pos, std::span<uint8_t> dst) {
    while (!dst.empty()) {
      if (pos < start_ || pos >= start_ + len_) {
        start_ = pos;
        len_ = 0;
        size_t want = static_cast<size_t>(std::min<uint64_t>(buf_.size(), size_ - pos));
        while (len_ < want) {
          auto [n, err] = read_(pos + len_, std::span<uint8_t>(buf_.data() + len_, want - len_));
          if (err) return err;
          if (n == 0) return Corrupt();  // the source is shorter than it said
          len_ += n;
        }
      }
      size_t off = static_cast<size_t>(pos - start_);
      size_t n = std::min(dst.size(), len_ - off);
      std::memcpy(dst.data(), buf_.data() + off, n);
      dst = dst.subspan(n);
      pos += n;
    }
    return {};
  }

 private:
  const ReadAtFn& read_;
  uint64_t size_;
  std::vector<uint8_t> buf_;
  uint64_t start_ = 0;
  size_t len_ = 0;
};

}  // namespace

int64_t DecodeBsdiffInt(const uint8_t* b) {
  uint64_t y = b[7] & 0x7f;
  for (int i = 6; i >= 0; --i) y = (y << 8) | b[i];
  return (b[7] & 0x80) ? -static_cast<int64_t>(y) : static_cast<int64_t>(y);
}

void EncodeBsdiffInt(int64_t v, uint8_t* b) {
  uint64_t y = v < 0 ? static_cast<uint64_t>(0) - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  for (int i = 0; i < 8; ++i) {
    b[i] = static_cast<uint8_t>(y & 0xff);
    y >>= 8;
  }
  if (v < 0) b[7] |= 0x80;
}

Error ApplyBsdiff(const BsdiffInput& in, const WriteFn& out) {
  if (in.patch_size < kBsdiffHeaderSize) return Corrupt();
  uint64_t left = in.patch_size;  // patch bytes not yet read
  ReadFn patch = [&](std::span<uint8_t> buf) -> Result<size_t> {
    size_t n = static_cast<size_t>(std::min<uint64_t>(buf.size(), left));
    if (n == 0) return size_t{0};
    auto r = in.patch(buf.first(n));
    if (!r.err) left -= std::min<uint64_t>(r.value, left);
    return r;
  };

  std::vector<uint8_t> header;
  if (Error err = ReadBlock(patch, kBsdiffHeaderSize, &header)) return err;
  if (std::memcmp(header.data(), kBsdiffMagic, 8) != 0) return Corrupt();
  const int64_t ctrl_len = DecodeBsdiffInt(&header[8]);
  const int64_t diff_len = DecodeBsdiffInt(&header[16]);
  const int64_t new_size = DecodeBsdiffInt(&header[24]);
  if (ctrl_len < 0 || diff_len < 0 || new_size < 0) return Corrupt();
  const uint64_t body = in.patch_size - kBsdiffHeaderSize;
  if (static_cast<uint64_t>(ctrl_len) > body || static_cast<uint64_t>(diff_len) > body - ctrl_len) {
    return Corrupt();
  }
  if (in.expected_new_size >= 0 && new_size != in.expected_new_size) return Corrupt();

  std::vector<uint8_t> ctrl_block, diff_block;
  if (Error err = ReadBlock(patch, static_cast<uint64_t>(ctrl_len), &ctrl_block)) return err;
  if (Error err = ReadBlock(patch, static_cast<uint64_t>(diff_len), &diff_block)) return err;

  // The diff and extra blocks decode on threads of their own while this
  // one reads the source and writes; from here on only the extra block's
  // thread reads the patch stream.
  Bzip2Reader ctrl(MemorySource(ctrl_block));
  Bzip2Prefetch diff(MemorySource(diff_block));
  Bzip2Prefetch extra(patch);
  SourceWindow source(in.source, in.source_size);

  // Work buffers no larger than the new file needs.
  const size_t piece = static_cast<size_t>(std::clamp<int64_t>(new_size, 1, kPiece));
  std::vector<uint8_t> a(piece), b(piece);
  int64_t new_pos = 0;
  int64_t old_pos = 0;
  const int64_t old_size = static_cast<int64_t>(std::min<uint64_t>(in.source_size, INT64_MAX));
  // Every triple that writes writes at least one byte, and a diff program
  // emits at most one triple per byte of the new file it scans, however
  // many of them write nothing (runs of thousands of those are ordinary
  // in striped data). So the triples are bounded by the new size, with the
  // patch's own size as slack: reading the controls stays linear in what
  // the header declares and the patch delivers, and no valid patch is refused.
  const uint64_t max_triples = static_cast<uint64_t>(new_size) + in.patch_size + 1;
  uint64_t triples = 0;
  while (new_pos < new_size) {
    uint8_t triple[24];
    if (Error err = ctrl.ReadFull(triple)) return err;
    const int64_t add = DecodeBsdiffInt(triple);
    const int64_t copy = DecodeBsdiffInt(triple + 8);
    const int64_t seek = DecodeBsdiffInt(triple + 16);
    if (add < 0 || copy < 0) return Corrupt();
    if (++triples > max_triples) return Corrupt();
    if (add > new_size - new_pos) return Corrupt();
    if (add > 0 && (old_pos > old_size || add > old_size - old_pos)) return Corrupt();
    for (int64_t done = 0; done < add;) {
      size_t n = static_cast<size_t>(std::min<int64_t>(add - done, static_cast<int64_t>(piece)));
      if (Error err = diff.ReadFull(std::span<uint8_t>(a.data(), n))) return err;
      if (Error err = source.Read(static_cast<uint64_t>(old_pos + done), std::span<uint8_t>(b.data(), n))) {
        return err;
      }
      for (size_t i = 0; i < n; ++i) a[i] = static_cast<uint8_t>(a[i] + b[i]);
      if (Error err = out(std::span<const uint8_t>(a.data(), n))) return err;
      done += static_cast<int64_t>(n);
    }
    new_pos += add;
    old_pos += add;
    if (copy > new_size - new_pos) return Corrupt();
    for (int64_t done = 0; done < copy;) {
      size_t n = static_cast<size_t>(std::min<int64_t>(copy - done, static_cast<int64_t>(piece)));
      if (Error err = extra.ReadFull(std::span<uint8_t>(a.data(), n))) return err;
      if (Error err = out(std::span<const uint8_t>(a.data(), n))) return err;
      done += static_cast<int64_t>(n);
    }
    new_pos += copy;
    if (__builtin_add_overflow(old_pos, seek, &old_pos) || old_pos < 0) return Corrupt();
  }
  // Each block holds exactly what the controls use: anything more is a
  // patch that does not describe this file (or a bomb).
  if (!ctrl.AtEnd() || !diff.AtEnd() || !extra.AtEnd()) return Corrupt();
  return {};
}

}  // namespace nubrix::pack
