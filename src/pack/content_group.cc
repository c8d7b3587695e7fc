#include "pack/content_group.h"

#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>

#include "pack/content_file.h"
#include "pack/content_sha256.h"
#include "base/gofmt.h"
#include "log/log.h"

namespace nubrix::pack {
namespace {
// Enough decoded data in flight to keep the writer busy while a block of
// compressed input is decoded, small enough to keep memory flat.
constexpr size_t kBufferSize = 256 << 10;
constexpr size_t kBuffers = 24;
constexpr size_t kItems = 256;
// The largest window a chunk's frame may ask for (128 MiB): Zstandard's own
// default limit, named here because a frame above it fails the same way on
// every attempt.
constexpr int kMaxWindowLog = 27;

// A decoder failure. A frame that asks for a larger window than allowed
// asks for it again on every retry: the build is broken, not the transfer,
// so the error ends the task.
Error DecodeError(size_t code, const GroupingMessage& m) {
  if (ZSTD_getErrorCode(code) == ZSTD_error_frameParameter_windowTooLarge) {
    return Error(Sprintf("%s: zstd frame needs a window larger than the %d MiB allowed", m.src->Path,
                         (1 << kMaxWindowLog) >> 20),
                 PermanentContentError{});
  }
  return Error(Sprintf("zstd: %s", ZSTD_getErrorName(code)));
}

// Closes a file whose outcome is already decided (failed, dropped or
// abandoned on cancellation); a close error cannot change it.
void CloseQuietly(File& f) {
  if (Error err = f.Close()) log::Debug("Fail close file: %v", err);
}
}  // namespace

GroupStreamer::Item GroupStreamer::Marker(Kind kind, size_t msg) {
  Item it;
  it.kind = kind;
  it.msg = msg;
  return it;
}

GroupStreamer::Item GroupStreamer::Data(size_t msg, Buffer buf, size_t len) {
  Item it = Marker(Kind::kData, msg);
  it.buf = std::move(buf);
  it.len = len;
  return it;
}

GroupStreamer::Item GroupStreamer::ChunkEnd(size_t msg, const MetaChunk* chunk) {
  Item it = Marker(Kind::kChunkEnd, msg);
  it.chunk = chunk;
  return it;
}

struct GroupStreamer::WriterState {
  File file;
  size_t open_msg = kNone;
  Sha256 hash;
};

GroupStreamer::GroupStreamer(const SafeDir& dir, ProgressReceiver* progress, OnDone on_done)
    : dir_(dir),
      progress_(progress),
      on_done_(std::move(on_done)),
      dctx_(ZSTD_createDCtx()),
      pool_(MakeChan<Buffer>(kBuffers)),
      items_(MakeChan<Item>(kItems)),
      flushed_(MakeChan<int>(1)),
      ws_(std::make_unique<WriterState>()) {
  if (dctx_) ZSTD_DCtx_setParameter(dctx_, ZSTD_d_windowLogMax, kMaxWindowLog);
  for (size_t i = 0; i < kBuffers; ++i) pool_->TryPush(std::make_unique<std::vector<uint8_t>>(kBufferSize));
  writer_ = std::jthread([this](std::stop_token st) { WriterLoop(st); });
}

GroupStreamer::~GroupStreamer() {
  writer_.request_stop();
  if (writer_.joinable()) writer_.join();
  ZSTD_freeDCtx(dctx_);
}

bool GroupStreamer::Send(Item item, std::stop_token st) { return items_->Push(std::move(item), st); }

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

GroupOutcome GroupStreamer::Run(ReadAhead& in, const Group& group, std::stop_token st) {
  group_ = &group;
  failed_.store(kNone);
  aborted_.store(false);
  writer_errs_.assign(group.size(), Error());

  std::vector<Error> own(group.size());
  size_t broken_from = kNone;  // the stream broke here: nothing after it was read
  Error broken_err;
  for (size_t i = 0; i < group.size() && broken_from == kNone; ++i) {
    const GroupingMessage& m = group[i];
    if (!Send(Marker(Kind::kOpen, i), st)) {
      broken_from = i;
      broken_err = MakeCancelError();
      break;
    }
    size_t k = 0;
    for (; k < m.chunks.size(); ++k) {
      const MetaChunk& c = m.chunks[k];
      // The writer gave up on this file: its bytes are passed over so the
      // next file in the stream still gets its own.
      if (failed_.load() == i) break;
      ChunkError ce = DecodeChunk(in, c, i, st);
      if (!ce.err && !Send(ChunkEnd(i, &c), st)) ce = ChunkError{MakeCancelError(), true};
      if (ce.err && ce.stream) {
        broken_from = i;
        broken_err = ce.err;
        break;
      }
      if (ce.err) {
        own[i] = ce.err;
        ++k;
        break;
      }
    }
    if (broken_from != kNone) break;
    uint64_t rest = 0;
    for (; k < m.chunks.size(); ++k) rest += m.chunks[k].SizeCompressed;
    if (Error err = SkipInput(in, rest)) {
      broken_from = i;
      broken_err = err;
      break;
    }
    if (!Send(Marker(own[i] ? Kind::kDrop : Kind::kClose, i), st)) {
      broken_from = i;
      broken_err = MakeCancelError();
    }
  }
  if (st.stop_requested()) aborted_.store(true);
  // The writer holds references into `group`: always wait for it.
  items_->Push(Marker(Kind::kFlush, 0), std::stop_token());
  flushed_->Pop(std::stop_token());

  GroupOutcome out;
  for (size_t i = 0; i < group.size(); ++i) {
    Error err = writer_errs_[i] ? writer_errs_[i] : own[i];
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

GroupStreamer::ChunkError GroupStreamer::DecodeChunk(ReadAhead& in, const MetaChunk& chunk, size_t msg,
                                                     std::stop_token st) {
  ZSTD_DCtx_reset(dctx_, ZSTD_reset_session_only);
  uint64_t remaining = chunk.SizeCompressed;
  uint64_t produced = 0;
  size_t ret = 1;
  Buffer out;
  size_t pos = 0;
  auto take = [&]() -> bool {
    auto b = pool_->Pop(st);
    if (!b) return false;
    out = std::move(*b);
    pos = 0;
    return true;
  };
  auto flush = [&]() -> bool {
    if (pos > 0) {
      if (!Send(Data(msg, std::move(out), pos), st)) return false;
      return take();
    }
    return true;
  };
  if (!take()) return {MakeCancelError(), true};
  auto give_back = [&] {
    if (out) pool_->TryPush(std::move(out));
  };
  // The chunk's own bytes are bad: skip what is left of them so the stream
  // stays in step for the chunks that follow.
  auto bad_chunk = [&](Error err) -> ChunkError {
    give_back();
    if (Error serr = SkipInput(in, remaining)) return {serr, true};
    return {std::move(err), false};
  };
  auto step = [&](ZSTD_inBuffer& ib) -> ChunkError {
    if (pos == out->size() && !flush()) return {MakeCancelError(), true};
    ZSTD_outBuffer ob{out->data(), out->size(), pos};
    ret = ZSTD_decompressStream(dctx_, &ob, &ib);
    if (ZSTD_isError(ret)) return {DecodeError(ret, (*group_)[msg]), false};
    produced += ob.pos - pos;
    pos = ob.pos;
    // A chunk that decodes to more than it should is damaged; stop before
    // it fills the disk.
    if (produced > chunk.SizeUncompressed) return {Error("invalid chunk hash"), false};
    return {};
  };

  while (remaining > 0) {
    auto [span, err] = in.Peek();
    if (err) {
      give_back();
      return {err, true};
    }
    if (span.empty()) {
      give_back();
      return {Error("unexpected EOF"), true};
    }
    size_t n = static_cast<size_t>(std::min<uint64_t>(remaining, span.size()));
    ZSTD_inBuffer ib{span.data(), n, 0};
    while (ib.pos < ib.size) {
      ChunkError e = step(ib);
      if (e.err && e.stream) {
        give_back();
        return e;
      }
      if (e.err) {
        in.Consume(ib.pos);
        remaining -= ib.pos;
        return bad_chunk(e.err);
      }
    }
    in.Consume(n);
    remaining -= n;
  }
  // Output the decoder still holds.
  while (ret != 0) {
    size_t before = pos;
    bool was_full = pos == out->size();
    ZSTD_inBuffer empty{nullptr, 0, 0};
    ChunkError e = step(empty);
    if (e.err) {
      give_back();
      return e;
    }
    if (!was_full && pos == before && ret != 0) return bad_chunk(Error("zstd: truncated chunk"));
  }
  if (pos > 0) {
    if (!Send(Data(msg, std::move(out), pos), st)) return {MakeCancelError(), true};
  } else {
    give_back();
  }
  return {};
}

void GroupStreamer::WriterLoop(std::stop_token st) {
  for (;;) {
    auto item = items_->Pop(st);
    if (!item) break;
    Handle(*item);
  }
  CloseQuietly(ws_->file);
}

void GroupStreamer::Fail(size_t msg, Error err) {
  if (Error cerr = ws_->file.Close()) err = err ? err : cerr;
  ws_->open_msg = kNone;
  writer_errs_[msg] = std::move(err);
  failed_.store(msg);
}

void GroupStreamer::Handle(Item& item) {
  WriterState& w = *ws_;
  if (item.kind == Kind::kFlush) {
    CloseQuietly(w.file);
    w.open_msg = kNone;
    flushed_->TryPush(1);
    return;
  }
  bool skip = aborted_.load() || failed_.load() == item.msg;
  if (skip) {
    if (item.buf) pool_->TryPush(std::move(item.buf));
    return;
  }
  const GroupingMessage& m = (*group_)[item.msg];
  switch (item.kind) {
    case Kind::kOpen: {
      CloseQuietly(w.file);
      w.hash.Finish();
      Result<File> f;
      if (m.dstOffset == 0 && !m.keepTail) {
        f = dir_.CreateOrTruncate(m.dstFile);
      } else {
        f = dir_.OpenWrite(m.dstFile);
        if (!f.err && !m.keepTail) f.err = f.value.Truncate(m.dstOffset);
        if (!f.err) f.err = f.value.Seek(m.dstOffset);
      }
      if (f.err) {
        Fail(item.msg, f.err);
        return;
      }
      w.file = std::move(f.value);
      w.open_msg = item.msg;
      return;
    }
    case Kind::kData: {
      w.hash.Update(std::span<const uint8_t>(item.buf->data(), item.len));
      Error err = w.file.Write(std::span<const uint8_t>(item.buf->data(), item.len));
      pool_->TryPush(std::move(item.buf));
      if (err) Fail(item.msg, err);
      return;
    }
    case Kind::kChunkEnd: {
      Digest d = w.hash.Finish();
      AddMetric(progress_, MetricReceived, item.chunk->SizeCompressed);
      if (!SameDigest(d, item.chunk->Hash)) {
        Fail(item.msg, Error("invalid chunk hash"));
        return;
      }
      AddMetric(progress_, MetricWritten, item.chunk->SizeUncompressed);
      return;
    }
    case Kind::kClose: {
      // Times are best effort, as on every platform's copy tools; set on
      // the handle we wrote, never through the path again.
      if (Error terr = w.file.SetTimes(m.src->Time)) log::Debug("Fail set times: %v", terr);
      Error err = w.file.Close();
      w.open_msg = kNone;
      if (err) {
        Fail(item.msg, err);
        return;
      }
      on_done_(m);
      return;
    }
    case Kind::kDrop:
      // The decoder found this file's data bad: what was written stays for
      // a later check to cut back; the file is fetched again.
      CloseQuietly(w.file);
      w.open_msg = kNone;
      return;
    case Kind::kFlush:
      return;
  }
}

}  // namespace nubrix::pack
