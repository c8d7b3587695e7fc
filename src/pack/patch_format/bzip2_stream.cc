#include "pack/patch_format/bzip2_stream.h"

#include <bzlib.h>

#include <algorithm>
#include <cstring>

#include "pack/patch_format/bsdiff.h"
#include "base/thread_start.h"

namespace nubrix::pack {

namespace {
constexpr size_t kInput = 64 * 1024;
constexpr size_t kPrefetchBlock = 1 << 20;
constexpr size_t kPrefetchDepth = 3;
}  // namespace

struct Bzip2Reader::State {
  ReadFn source;
  bz_stream bz{};
  bool inited = false;
  bool source_end = false;
  bool stream_end = false;
  std::vector<uint8_t> in = std::vector<uint8_t>(kInput);
};

Bzip2Reader::Bzip2Reader(ReadFn source) : s_(std::make_unique<State>()) {
  s_->source = std::move(source);
  s_->inited = BZ2_bzDecompressInit(&s_->bz, 0, 0) == BZ_OK;
}

Bzip2Reader::~Bzip2Reader() {
  if (s_->inited) BZ2_bzDecompressEnd(&s_->bz);
}

Result<size_t> Bzip2Reader::Read(std::span<uint8_t> buf) {
  State& s = *s_;
  if (!s.inited) return Error("bzip2: out of memory");
  if (s.stream_end || buf.empty()) return size_t{0};
  s.bz.next_out = reinterpret_cast<char*>(buf.data());
  s.bz.avail_out = static_cast<unsigned>(std::min<size_t>(buf.size(), 1u << 30));
  const unsigned want = s.bz.avail_out;
  for (;;) {
    if (s.bz.avail_in == 0 && !s.source_end) {
      auto [n, err] = s.source(std::span<uint8_t>(s.in));
      if (err) return err;
      if (n == 0) s.source_end = true;
      s.bz.next_in = reinterpret_cast<char*>(s.in.data());
      s.bz.avail_in = static_cast<unsigned>(n);
    }
    int rc = BZ2_bzDecompress(&s.bz);
    size_t got = want - s.bz.avail_out;
    if (rc == BZ_STREAM_END) {
      s.stream_end = true;
      return got;
    }
    if (rc != BZ_OK) return Error(kCorruptPatch);
    if (got > 0) return got;
    // No output and nothing more to give: the stream stops in the middle.
    if (s.bz.avail_in == 0 && s.source_end) return Error(kCorruptPatch);
  }
}

Error Bzip2Reader::ReadFull(std::span<uint8_t> buf) {
  while (!buf.empty()) {
    auto [n, err] = Read(buf);
    if (err) return err;
    if (n == 0) return Error(kCorruptPatch);
    buf = buf.subspan(n);
  }
  return {};
}

bool Bzip2Reader::AtEnd() {
  uint8_t b;
  auto [n, err] = Read(std::span<uint8_t>(&b, 1));
  return !err && n == 0;
}

ReadFn MemorySource(std::span<const uint8_t> data) {
  auto pos = std::make_shared<size_t>(0);
  return [data, pos](std::span<uint8_t> buf) -> Result<size_t> {
    size_t n = std::min(buf.size(), data.size() - *pos);
    if (n == 0) return size_t{0};  // also an empty block, whose data() may be null
    std::memcpy(buf.data(), data.data() + *pos, n);
    *pos += n;
    return n;
  };
}

Bzip2Prefetch::Bzip2Prefetch(ReadFn source) : blocks_(MakeChan<Block>(kPrefetchDepth)) {
  thread_ = StartThread([this, source = std::move(source)](std::stop_token st) { Run(st, source); });
}

Bzip2Prefetch::~Bzip2Prefetch() {
  thread_.request_stop();
  blocks_->Close();
}

void Bzip2Prefetch::Run(std::stop_token st, ReadFn source) {
  Bzip2Reader r(std::move(source));
  // Blocks grow from small, so a short stream costs little.
  size_t block = 64 * 1024;
  for (;;) {
    Block b;
    b.data.resize(block);
    block = std::min(block * 2, kPrefetchBlock);
    size_t filled = 0;
    while (filled < b.data.size()) {
      auto [n, err] = r.Read(std::span<uint8_t>(b.data).subspan(filled));
      if (err) {
        b.err = err;
        break;
      }
      if (n == 0) {
        b.end = true;
        break;
      }
      filled += n;
      if (st.stop_requested()) return;
    }
    b.data.resize(filled);
    bool last = b.end || b.err;
    if (!blocks_->Push(std::move(b), st)) return;
    if (last) return;
  }
}

Error Bzip2Prefetch::ReadFull(std::span<uint8_t> buf) {
  while (!buf.empty()) {
    if (pos_ == cur_.data.size()) {
      if (cur_.err) return cur_.err;
      if (finished_) return Error(kCorruptPatch);
      auto b = blocks_->Pop({});
      if (!b) return Error(kCorruptPatch);
      cur_ = std::move(*b);
      pos_ = 0;
      if (cur_.end || cur_.err) finished_ = true;
      continue;
    }
    size_t n = std::min(buf.size(), cur_.data.size() - pos_);
    std::memcpy(buf.data(), cur_.data.data() + pos_, n);
    pos_ += n;
    buf = buf.subspan(n);
  }
  return {};
}

bool Bzip2Prefetch::AtEnd() {
  while (pos_ == cur_.data.size()) {
    if (cur_.err) return false;
    if (finished_) return true;
    auto b = blocks_->Pop({});
    if (!b) return false;
    cur_ = std::move(*b);
    pos_ = 0;
    if (cur_.end || cur_.err) finished_ = true;
  }
  return false;
}

}  // namespace nubrix::pack
