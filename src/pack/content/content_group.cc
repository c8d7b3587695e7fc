#include "pack/content/content_group.h"

// ZSTD_getFrameHeader is part of Zstandard's advanced interface.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <cstring>

#include "pack/content/content_file.h"
#include "pack/content/content_sha256.h"
#include "base/cpus.h"
#include "base/gofmt.h"
#include "log/log.h"
#include "base/thread_start.h"

namespace nubrix::pack {
namespace {
// A chunk no larger than this (compressed and decoded) is read whole and
// decoded in one call on a decoder thread; a larger one (a hostile or an
// unusual manifest) is decoded as a stream in pieces on the reading
// thread, so memory stays flat whatever a manifest claims.
constexpr uint64_t kWhole = 2 << 20;
// A chunk that decodes to less than this is decoded on the reading thread:
// for a small file a hand-off to a decoder would cost more than decoding.
constexpr uint64_t kInline = 64 << 10;
// Pieces of a streamed chunk.
constexpr size_t kPiece = 1 << 20;
// Hand-offs between the reading thread and the writer, and the bytes they
// may hold together: enough to keep every decoder and the writer busy, a
// couple of chunks for each decoder and one for the writer, at most
// kMaxBudget.
constexpr size_t kSlots = 32;
constexpr uint64_t kBudgetPerDecoder = 2 << 20;
constexpr uint64_t kMaxBudget = 8 << 20;
// Buffers a slot keeps for the next chunk; larger ones go back at once.
constexpr size_t kKeep = kInline;
constexpr size_t kMaxDecoders = 4;
// Small chunks handed to the writer per wake-up; the writer is woken sooner
// when the reading thread is about to wait (for room or the network).
constexpr size_t kWakeBatch = 8;
// Ready slots the writer takes at a time, and the bytes they may hold.
constexpr size_t kWriterBatch = 16;
constexpr uint64_t kWriterBatchBytes = 1 << 20;
// The largest window a chunk's frame may ask for (128 MiB): Zstandard's own
// default limit, named here because a frame above it fails the same way on
// every attempt.
constexpr int kMaxWindowLog = 27;

// A decoder failure of the file at `path`. A frame that asks for a larger
// window than allowed asks for it again on every retry: the build is
// broken, not the transfer, so the error ends the task.
Error WindowTooLarge(const std::string& path) {
  return Error(Sprintf("%s: zstd frame needs a window larger than the %d MiB allowed", path, (1 << kMaxWindowLog) >> 20),
               PermanentContentError{});
}

Error DecodeError(size_t code, const std::string& path) {
  if (ZSTD_getErrorCode(code) == ZSTD_error_frameParameter_windowTooLarge) return WindowTooLarge(path);
  return Error(Sprintf("zstd: %s", ZSTD_getErrorName(code)));
}

// Closes a file whose outcome is already decided (failed, dropped or
// abandoned on cancellation); a close error cannot change it.
void CloseQuietly(File& f) {
  if (Error err = f.Close()) log::Debug("Fail close file: %v", err);
}
}  // namespace

uint8_t* GroupStreamer::Buffer::Take(size_t n) {
  if (cap < n) {
    data.reset(new uint8_t[n]);
    cap = n;
  }
  return data.get();
}

void GroupStreamer::Buffer::Trim(size_t keep) {
  if (cap > keep) {
    data.reset();
    cap = 0;
  }
}

GroupStreamer::GroupStreamer(const SafeDir& dir, ProgressReceiver* progress, OnDone on_done, size_t decoders)
    : progress_(progress),
      on_done_(std::move(on_done)),
      dctx_(ZSTD_createDCtx()),
      ring_(kSlots),
      folders_(dir) {
  if (dctx_) ZSTD_DCtx_setParameter(dctx_, ZSTD_d_windowLogMax, kMaxWindowLog);
  if (decoders == 0) decoders = std::clamp<size_t>(UsableCpus(), 1, kMaxDecoders);
  budget_ = std::min<uint64_t>(kMaxBudget, (decoders + 1) * kBudgetPerDecoder);
  for (size_t i = 0; i < decoders; ++i) decoders_.push_back(StartThread([this](std::stop_token st) { DecoderLoop(st); }));
  writer_ = StartThread([this](std::stop_token st) { WriterLoop(st); });
}

GroupStreamer::~GroupStreamer() {
  for (auto& d : decoders_) d.request_stop();
  writer_.request_stop();
  decoders_.clear();  // joins
  if (writer_.joinable()) writer_.join();
  CloseQuietly(file_);
  ZSTD_freeDCtx(dctx_);
}

GroupStreamer::Slot* GroupStreamer::Reserve(uint64_t bytes, std::stop_token st) {
  std::unique_lock lk(mu_);
  // One slot may exceed the budget alone; it waits for the ring to empty.
  auto room = [&] { return tail_ - head_ < ring_.size() && (in_flight_ == 0 || in_flight_ + bytes <= budget_); };
  if (!room() && unwoken_ > 0) {
    // The writer makes the room: it must not wait for a batch meanwhile.
    unwoken_ = 0;
    lk.unlock();
    write_cv_.notify_one();
    lk.lock();
  }
  if (!room_cv_.wait(lk, st, room)) return nullptr;
  Slot* s = &ring_[tail_++ % ring_.size()];
  in_flight_ += bytes;
  s->bytes = bytes;
  s->state = Slot::State::kDecoding;
  return s;
}

void GroupStreamer::Publish(Slot* s, Slot::State state) {
  bool wake_writer = false, wake_decoder = false;
  {
    std::lock_guard lk(mu_);
    s->state = state;
    if (state == Slot::State::kReady) {
      // A whole or large chunk wakes the writer at once; small ones in
      // batches (the writer takes every ready slot in a row when woken).
      bool small = !s->end && s->bytes < kInline;
      if (small && ++unwoken_ < kWakeBatch) {
        wake_writer = false;
      } else {
        unwoken_ = 0;
        wake_writer = true;
      }
    } else {
      to_decode_.push_back(s);
      wake_decoder = true;
    }
  }
  if (wake_writer) write_cv_.notify_one();
  if (wake_decoder) decode_cv_.notify_one();
}

void GroupStreamer::WakeWriter() {
  {
    std::lock_guard lk(mu_);
    if (unwoken_ == 0) return;
    unwoken_ = 0;
  }
  write_cv_.notify_one();
}

void GroupStreamer::WaitDrained() {
  std::unique_lock lk(mu_);
  room_cv_.wait(lk, [&] { return head_ == tail_; });
}

void GroupStreamer::DecoderLoop(std::stop_token st) {
  ZSTD_DCtx* dctx = ZSTD_createDCtx();
  if (dctx) ZSTD_DCtx_setParameter(dctx, ZSTD_d_windowLogMax, kMaxWindowLog);
  for (;;) {
    Slot* s = nullptr;
    {
      std::unique_lock lk(mu_);
      if (!decode_cv_.wait(lk, st, [&] { return !to_decode_.empty(); })) break;
      s = to_decode_.front();
      to_decode_.pop_front();
    }
    DecodeWhole(dctx, *s);
    Publish(s, Slot::State::kReady);
  }
  ZSTD_freeDCtx(dctx);
}

void GroupStreamer::DecodeWhole(ZSTD_DCtx* dctx, Slot& s) {
  const MetaChunk& c = *s.chunk;
  // Decoding in one call needs no window, but the same frame read as a
  // stream would be refused: the rule stays the same whatever the chunk's
  // size.
  ZSTD_frameHeader header{};
  if (ZSTD_getFrameHeader(&header, s.in.data.get(), c.SizeCompressed) == 0 &&
      header.windowSize > (uint64_t{1} << kMaxWindowLog)) {
    s.err = WindowTooLarge(*s.path);
    s.len = 0;
    return;
  }
  uint8_t* out = s.out.Take(c.SizeUncompressed);
  size_t n = ZSTD_decompressDCtx(dctx, out, c.SizeUncompressed, s.in.data.get(), c.SizeCompressed);
  if (ZSTD_isError(n)) {
    // Data that decodes to more than the chunk holds is damaged, as the
    // stream decoder finds; anything else is the decoder's own word.
    s.err = ZSTD_getErrorCode(n) == ZSTD_error_dstSize_tooSmall ? Error("invalid chunk hash")
                                                                : DecodeError(n, *s.path);
    s.len = 0;
    return;
  }
  s.len = n;
  Sha256 hash;
  hash.Update(std::span<const uint8_t>(out, n));
  if (!SameDigest(hash.Finish(), c.Hash)) s.err = Error("invalid chunk hash");
}

Error GroupStreamer::SkipInput(ReadAhead& in, uint64_t n) {
  while (n > 0) {
    auto [span, err] = in.Peek();
    if (err) return err;
    if (span.empty()) return Error("unexpected EOF");
    size_t k = static_cast<size_t>(std::min<uint64_t>(n, span.size()));
    in.Consume(k);
    n -= k;
  }
  return {};
}

Error GroupStreamer::ReadInput(ReadAhead& in, uint8_t* to, size_t n) {
  while (n > 0) {
    auto [span, err] = in.Peek();
    if (err) return err;
    if (span.empty()) return Error("unexpected EOF");
    size_t k = std::min(n, span.size());
    std::memcpy(to, span.data(), k);
    in.Consume(k);
    to += k;
    n -= k;
  }
  return {};
}

GroupOutcome GroupStreamer::Run(ReadAhead& in, const Group& group, std::stop_token st) {
  in.OnWait([this] { WakeWriter(); });
  group_ = &group;
  failed_.store(kNone);
  aborted_.store(false);
  writer_errs_.assign(group.size(), Error());

  size_t broken_from = kNone;  // the stream broke here: nothing after it was read
  Error broken_err;
  for (size_t i = 0; i < group.size() && broken_from == kNone; ++i) {
    const GroupingMessage& m = group[i];
    size_t k = 0;
    for (; k < m.chunks.size(); ++k) {
      // The writer gave up on this file: its bytes are passed over so the
      // next file in the stream still gets its own.
      if (failed_.load() == i) break;
      ChunkError ce = ReadChunk(in, m, i, k, st);
      if (ce.err) {
        broken_from = i;
        broken_err = ce.err;
        break;
      }
    }
    if (broken_from != kNone) break;
    uint64_t rest = 0;
    for (; k < m.chunks.size(); ++k) rest += m.chunks[k].SizeCompressed;
    if (Error err = SkipInput(in, rest)) {
      broken_from = i;
      broken_err = err;
    }
  }
  if (st.stop_requested()) aborted_.store(true);
  // The writer closes what it holds open; it holds references into
  // `group`: always wait for it.
  Slot* end = Reserve(0, std::stop_token());
  end->end = true;
  Publish(end, Slot::State::kReady);
  WaitDrained();

  GroupOutcome out;
  for (size_t i = 0; i < group.size(); ++i) {
    Error err = writer_errs_[i];
    bool stream = false;
    if (!err && broken_from != kNone && i >= broken_from) {
      err = broken_err;
      stream = true;
    }
    if (err) out.failed.push_back(GroupFailure{i, err, stream});
  }
  group_ = nullptr;
  return out;
}

// Reads chunk `k` of message `msg` and hands it on. Only a broken stream
// (or cancellation) is an error here; a chunk's own fault travels with it
// to the writer, which fails its file.
GroupStreamer::ChunkError GroupStreamer::ReadChunk(ReadAhead& in, const GroupingMessage& m, size_t msg, size_t k,
                                                   std::stop_token st) {
  const MetaChunk& c = m.chunks[k];
  Slot proto;
  proto.msg = msg;
  proto.chunk = &c;
  proto.path = &m.src->Path;
  proto.open = k == 0;
  proto.close = k + 1 == m.chunks.size();
  if (c.SizeCompressed > kWhole || c.SizeUncompressed > kWhole) return StreamChunk(in, c, std::move(proto), st);
  uint64_t bytes = uint64_t{c.SizeCompressed} + c.SizeUncompressed;
  Slot* s = Reserve(bytes, st);
  if (!s) return {MakeCancelError(), true};
  s->end = false;
  s->msg = proto.msg;
  s->chunk = proto.chunk;
  s->path = proto.path;
  s->open = proto.open;
  s->close = proto.close;
  s->chunk_end = true;
  s->err = Error();
  s->len = 0;
  Error rerr = ReadInput(in, s->in.Take(c.SizeCompressed), c.SizeCompressed);
  if (rerr) {
    // The slot still goes to the writer (the ring is in order); it only
    // closes the file, which the failed stream accounts for.
    s->open = s->close = s->chunk_end = false;
    s->end = true;
    Publish(s, Slot::State::kReady);
    return {rerr, true};
  }
  if (c.SizeUncompressed < kInline) {
    DecodeWhole(dctx_, *s);
    Publish(s, Slot::State::kReady);
  } else {
    Publish(s, Slot::State::kDecoding);
  }
  return {};
}

// A chunk too large to hold: decoded here in pieces, each handed to the
// writer as it comes; its hash is known with the last piece.
GroupStreamer::ChunkError GroupStreamer::StreamChunk(ReadAhead& in, const MetaChunk& chunk, Slot proto,
                                                     std::stop_token st) {
  ZSTD_DCtx_reset(dctx_, ZSTD_reset_session_only);
  uint64_t remaining = chunk.SizeCompressed;
  uint64_t produced = 0;
  size_t ret = 1;
  Sha256 hash;
  Slot* s = nullptr;
  bool first = true;
  auto take = [&]() -> bool {
    s = Reserve(kPiece, st);
    if (!s) return false;
    s->end = false;
    s->msg = proto.msg;
    s->chunk = proto.chunk;
    s->open = proto.open && first;
    s->close = false;
    s->chunk_end = false;
    s->err = Error();
    s->len = 0;
    s->out.Take(kPiece);
    first = false;
    return true;
  };
  // Hands the current piece on; `last` ends the chunk with `err` (empty
  // when its hash matched).
  auto hand_on = [&](bool last, Error err) {
    s->chunk_end = last;
    s->close = last && proto.close;
    s->err = std::move(err);
    Publish(s, Slot::State::kReady);
    s = nullptr;
  };
  // The chunk's own bytes are bad: the writer fails the file; what is
  // left of the chunk is skipped so the stream stays in step.
  auto bad_chunk = [&](Error err) -> ChunkError {
    s->len = 0;
    hand_on(true, std::move(err));
    if (Error serr = SkipInput(in, remaining)) return {serr, true};
    return {};
  };
  auto broken = [&](Error err) -> ChunkError {
    if (s) {
      s->open = s->close = s->chunk_end = false;
      s->end = true;
      s->len = 0;
      Publish(s, Slot::State::kReady);
      s = nullptr;
    }
    return {std::move(err), true};
  };
  auto step = [&](ZSTD_inBuffer& ib) -> Error {
    if (s->len == kPiece) {
      hash.Update(std::span<const uint8_t>(s->out.data.get(), s->len));
      hand_on(false, Error());
      if (!take()) return MakeCancelError();
    }
    ZSTD_outBuffer ob{s->out.data.get(), kPiece, s->len};
    ret = ZSTD_decompressStream(dctx_, &ob, &ib);
    if (ZSTD_isError(ret)) return DecodeError(ret, *proto.path);
    produced += ob.pos - s->len;
    s->len = ob.pos;
    // A chunk that decodes to more than it should is damaged; stop before
    // it fills the disk.
    if (produced > chunk.SizeUncompressed) return Error("invalid chunk hash");
    return {};
  };

  if (!take()) return {MakeCancelError(), true};
  while (remaining > 0) {
    auto [span, err] = in.Peek();
    if (err) return broken(err);
    if (span.empty()) return broken(Error("unexpected EOF"));
    size_t n = static_cast<size_t>(std::min<uint64_t>(remaining, span.size()));
    ZSTD_inBuffer ib{span.data(), n, 0};
    while (ib.pos < ib.size) {
      Error e = step(ib);
      if (e.Is<CancelError>()) return broken(e);
      if (e) {
        in.Consume(ib.pos);
        remaining -= ib.pos;
        return bad_chunk(e);
      }
    }
    in.Consume(n);
    remaining -= n;
  }
  // Output the decoder still holds.
  while (ret != 0) {
    size_t before = s->len;
    bool was_full = s->len == kPiece;
    ZSTD_inBuffer empty{nullptr, 0, 0};
    Error e = step(empty);
    if (e.Is<CancelError>()) return broken(e);
    if (e) return bad_chunk(e);
    if (!was_full && s->len == before && ret != 0) return bad_chunk(Error("zstd: truncated chunk"));
  }
  hash.Update(std::span<const uint8_t>(s->out.data.get(), s->len));
  hand_on(true, SameDigest(hash.Finish(), chunk.Hash) && produced == chunk.SizeUncompressed
                    ? Error()
                    : Error("invalid chunk hash"));
  return {};
}

void GroupStreamer::WriterLoop(std::stop_token st) {
  const size_t size = ring_.size();
  for (;;) {
    // Every ready slot in a row is taken under one lock and given back
    // under one more, not two locks a slot: with many small files the
    // reading thread would meet the writer on the lock for each.
    size_t first = 0, n = 0;
    {
      std::unique_lock lk(mu_);
      if (!write_cv_.wait(lk, st, [&] { return head_ != tail_ && ring_[head_ % size].state == Slot::State::kReady; })) {
        return;
      }
      first = head_;
      uint64_t bytes = 0;
      // A large chunk goes alone, so that its bytes are given back at once.
      while (first + n != tail_ && n < kWriterBatch && ring_[(first + n) % size].state == Slot::State::kReady &&
             (n == 0 || bytes + ring_[(first + n) % size].bytes <= kWriterBatchBytes)) {
        bytes += ring_[(first + n) % size].bytes;
        ++n;
      }
    }
    uint64_t freed = 0;
    for (size_t i = 0; i < n; ++i) {
      Slot& s = ring_[(first + i) % size];
      Handle(s);
      s.in.Trim(kKeep);
      s.out.Trim(kKeep);
      freed += s.bytes;
    }
    bool wake = false;
    {
      std::lock_guard lk(mu_);
      for (size_t i = 0; i < n; ++i) ring_[(first + i) % size].state = Slot::State::kFree;
      in_flight_ -= freed;
      head_ += n;
      // Only the reading thread waits for room (or, in Run, for the
      // drain). It is woken once half the ring is free, not for every
      // slot: a full ring of small files would cost a wake-up each.
      wake = tail_ - head_ <= size / 2 || in_flight_ <= budget_ / 2;
    }
    // A next slot that is ready already is taken on the next turn.
    if (wake) room_cv_.notify_one();
  }
}

void GroupStreamer::Fail(size_t msg, Error err) {
  if (Error cerr = file_.Close()) err = err ? err : cerr;
  open_msg_ = kNone;
  writer_errs_[msg] = std::move(err);
  failed_.store(msg);
}

void GroupStreamer::Handle(Slot& s) {
  if (s.end) {
    CloseQuietly(file_);
    open_msg_ = kNone;
    return;
  }
  if (aborted_.load() || failed_.load() == s.msg) return;
  const GroupingMessage& m = (*group_)[s.msg];
  if (s.open) {
    CloseQuietly(file_);
    Result<File> f;
    auto [folder, name] = SplitLast(m.dstFile);
    auto [dir, derr] = folders_.Get(folder);
    if (derr) {
      f.err = derr;
    } else if (m.dstOffset == 0 && !m.keepTail) {
      f = dir->CreateOrTruncate(name);
    } else {
      // A message that keeps the tail fills a gap: what follows it is
      // already in place (copied from the PC) and must stay.
      f = dir->OpenWrite(name);
      if (!f.err && !m.keepTail) f.err = f.value.Truncate(m.dstOffset);
      if (!f.err) f.err = f.value.Seek(m.dstOffset);
    }
    if (f.err) {
      Fail(s.msg, f.err);
      return;
    }
    file_ = std::move(f.value);
    open_msg_ = s.msg;
  }
  // Decoded bytes reach the file before their hash counts, as they would
  // from a stream; a file that fails keeps them for a later check to cut.
  if (s.len > 0) {
    if (Error err = file_.Write(std::span<const uint8_t>(s.out.data.get(), s.len))) {
      Fail(s.msg, err);
      return;
    }
  }
  if (s.chunk_end) {
    AddMetric(progress_, MetricReceived, s.chunk->SizeCompressed);
    if (s.err) {
      Fail(s.msg, s.err);
      return;
    }
    AddMetric(progress_, MetricWritten, s.chunk->SizeUncompressed);
  }
  if (s.close) {
    // Times are best effort, as on every platform's copy tools; set on
    // the handle we wrote, never through the path again.
    if (Error terr = file_.SetTimes(m.src->Time)) log::Debug("Fail set times: %v", terr);
    Error err = file_.Close();
    open_msg_ = kNone;
    if (err) {
      Fail(s.msg, err);
      return;
    }
    on_done_(m);
  }
}

}  // namespace nubrix::pack
