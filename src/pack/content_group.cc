#include "pack/content_group.h"

#include <zstd.h>

#include <algorithm>

#include "pack/content_file.h"
#include "pack/content_sha256.h"
#include "base/gofmt.h"

namespace nubrix::pack {
namespace {
// Enough decoded data in flight to keep the writer busy while a block of
// compressed input is decoded, small enough to keep memory flat.
constexpr size_t kBufferSize = 256 << 10;
constexpr size_t kBuffers = 24;
constexpr size_t kItems = 256;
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

GroupStreamer::GroupStreamer(ProgressReceiver* progress, OnDone on_done)
    : progress_(progress),
      on_done_(std::move(on_done)),
      dctx_(ZSTD_createDCtx()),
      pool_(MakeChan<Buffer>(kBuffers)),
      items_(MakeChan<Item>(kItems)),
      flushed_(MakeChan<int>(1)),
      ws_(std::make_unique<WriterState>()) {
  for (size_t i = 0; i < kBuffers; ++i) pool_->TryPush(std::make_unique<std::vector<uint8_t>>(kBufferSize));
  writer_ = std::jthread([this](std::stop_token st) { WriterLoop(st); });
}

GroupStreamer::~GroupStreamer() {
  writer_.request_stop();
  if (writer_.joinable()) writer_.join();
  ZSTD_freeDCtx(dctx_);
}

bool GroupStreamer::Send(Item item, std::stop_token st) { return items_->Push(std::move(item), st); }

GroupOutcome GroupStreamer::Run(ReadAhead& in, const Group& group, std::stop_token st) {
  group_ = &group;
  failed_.store(kNone);
  aborted_.store(false);
  writer_err_ = Error();

  size_t own_fail = kNone;
  Error own_err;
  for (size_t i = 0; i < group.size() && own_fail == kNone; ++i) {
    if (failed_.load() <= i) break;
    const GroupingMessage& m = group[i];
    if (!Send(Marker(Kind::kOpen, i), st)) {
      own_fail = i;
      own_err = MakeCancelError();
      break;
    }
    for (const MetaChunk& c : m.chunks) {
      if (failed_.load() <= i) break;
      Error err = DecodeChunk(in, c, i, st);
      if (!err && !Send(ChunkEnd(i, &c), st)) err = MakeCancelError();
      if (err) {
        own_fail = i;
        own_err = err;
        break;
      }
    }
    if (own_fail == kNone && !Send(Marker(Kind::kClose, i), st)) {
      own_fail = i;
      own_err = MakeCancelError();
    }
  }
  if (st.stop_requested()) aborted_.store(true);
  // The writer holds references into `group`: always wait for it.
  items_->Push(Marker(Kind::kFlush, 0), std::stop_token());
  flushed_->Pop(std::stop_token());

  GroupOutcome out;
  size_t wf = failed_.load();
  if (wf != kNone && wf <= own_fail) {
    out.failed_from = wf;
    out.err = writer_err_;
  } else if (own_fail != kNone) {
    out.failed_from = own_fail;
    out.err = own_err;
  } else {
    out.failed_from = group.size();
  }
  group_ = nullptr;
  return out;
}

Error GroupStreamer::DecodeChunk(ReadAhead& in, const MetaChunk& chunk, size_t msg, std::stop_token st) {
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
  if (!take()) return MakeCancelError();
  auto give_back = [&] {
    if (out) pool_->TryPush(std::move(out));
  };
  auto step = [&](ZSTD_inBuffer& ib) -> Error {
    if (pos == out->size() && !flush()) return MakeCancelError();
    ZSTD_outBuffer ob{out->data(), out->size(), pos};
    ret = ZSTD_decompressStream(dctx_, &ob, &ib);
    if (ZSTD_isError(ret)) return Error(Sprintf("zstd: %s", ZSTD_getErrorName(ret)));
    produced += ob.pos - pos;
    pos = ob.pos;
    // A chunk that decodes to more than it should is damaged; stop before
    // it fills the disk.
    if (produced > chunk.SizeUncompressed) return Error("invalid chunk hash");
    return {};
  };

  while (remaining > 0) {
    auto [span, err] = in.Peek();
    if (err) {
      give_back();
      return err;
    }
    if (span.empty()) {
      give_back();
      return Error("unexpected EOF");
    }
    size_t n = static_cast<size_t>(std::min<uint64_t>(remaining, span.size()));
    ZSTD_inBuffer ib{span.data(), n, 0};
    while (ib.pos < ib.size) {
      if (Error e = step(ib)) {
        give_back();
        return e;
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
    if (Error e = step(empty)) {
      give_back();
      return e;
    }
    if (!was_full && pos == before && ret != 0) {
      give_back();
      return Error("zstd: truncated chunk");
    }
  }
  if (pos > 0) {
    if (!Send(Data(msg, std::move(out), pos), st)) return MakeCancelError();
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
  ws_->file.Close();
}

void GroupStreamer::Fail(size_t msg, Error err) {
  ws_->file.Close();
  ws_->open_msg = kNone;
  writer_err_ = std::move(err);
  failed_.store(msg);
}

void GroupStreamer::Handle(Item& item) {
  WriterState& w = *ws_;
  if (item.kind == Kind::kFlush) {
    w.file.Close();
    w.open_msg = kNone;
    flushed_->TryPush(1);
    return;
  }
  bool skip = aborted_.load() || failed_.load() <= item.msg;
  if (skip) {
    if (item.buf) pool_->TryPush(std::move(item.buf));
    return;
  }
  const GroupingMessage& m = (*group_)[item.msg];
  switch (item.kind) {
    case Kind::kOpen: {
      w.file.Close();
      w.hash.Finish();
      Result<File> f;
      if (m.dstOffset == 0) {
        f = File::Create(m.dstFile);
      } else {
        f = File::OpenWrite(m.dstFile);
        if (!f.err) f.err = f.value.Truncate(m.dstOffset);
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
      Error err = w.file.Close();
      w.open_msg = kNone;
      if (err) {
        Fail(item.msg, err);
        return;
      }
      SetFileTimes(m.dstFile, m.src->Time);  // best effort
      on_done_(m);
      return;
    }
    case Kind::kFlush:
      return;
  }
}

}  // namespace nubrix::pack
