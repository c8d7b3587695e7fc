// Streams one range response into the files it holds. The calling thread
// decodes; a writer thread hashes each chunk and writes it, so decoding,
// hashing and writing overlap while each file still gets its bytes, checks
// and completion in order. A file whose own data or disk write fails is
// skipped in the stream, so it never holds back the files after it; only a
// broken stream fails everything it had not delivered yet.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "pack/content_file.h"
#include "pack/content_progress.h"
#include "pack/content_read_ahead.h"
#include "pack/manifest.h"
#include "base/chan.h"
#include "base/error.h"

typedef struct ZSTD_DCtx_s ZSTD_DCtx;

namespace nubrix::pack {

// One unit of download work: these chunks of this file, written from
// `dstOffset` on. A whole-file message starts at 0 with all chunks.
struct GroupingMessage {
  uint64_t dstOffset = 0;
  std::span<const MetaChunk> chunks;  // a tail of src->Chunks
  std::string dstFile;  // the entry's path below the install folder's handle
  const MetaEntry* src = nullptr;
  // The file's chunks after these are in place already: it is written
  // over from `dstOffset` on, not cut there.
  bool keepTail = false;

  uint64_t RangeBegin() const { return chunks.front().PackOffset; }
  uint64_t RangeEnd() const { return chunks.back().PackOffset + chunks.back().SizeCompressed; }
};
using Group = std::vector<GroupingMessage>;

struct GroupFailure {
  size_t index = 0;  // of the message in its group
  Error err;
  bool stream = false;  // the body broke before this file was read: not the file's fault
};

struct GroupOutcome {
  // The messages not written, in group order, each with why.
  std::vector<GroupFailure> failed;
};

class GroupStreamer {
 public:
  // Called on the writer thread for each message written and verified.
  using OnDone = std::function<void(const GroupingMessage&)>;

  // Files are opened below `dir`, which must outlive the streamer.
  GroupStreamer(const SafeDir& dir, ProgressReceiver* progress, OnDone on_done);
  ~GroupStreamer();
  GroupStreamer(const GroupStreamer&) = delete;
  GroupStreamer& operator=(const GroupStreamer&) = delete;

  // Reads the chunks of every message of `group`, in order, from `in`.
  // Returns once the writer has finished with the group.
  GroupOutcome Run(ReadAhead& in, const Group& group, std::stop_token st);

 private:
  using Buffer = std::unique_ptr<std::vector<uint8_t>>;
  enum class Kind { kOpen, kData, kChunkEnd, kClose, kDrop, kFlush };
  struct Item {
    Kind kind = Kind::kFlush;
    size_t msg = 0;
    Buffer buf;
    size_t len = 0;
    const MetaChunk* chunk = nullptr;
  };
  static Item Marker(Kind kind, size_t msg);
  static Item Data(size_t msg, Buffer buf, size_t len);
  static Item ChunkEnd(size_t msg, const MetaChunk* chunk);
  static constexpr size_t kNone = std::numeric_limits<size_t>::max();

  // A chunk's decoding failed; `stream` when the body itself broke (nothing
  // after it can be read), otherwise the chunk's bytes were all consumed.
  struct ChunkError {
    Error err;
    bool stream = false;
  };
  ChunkError DecodeChunk(ReadAhead& in, const MetaChunk& chunk, size_t msg, std::stop_token st);
  // Consumes `n` bytes of the body unread; an error when the body broke.
  static Error SkipInput(ReadAhead& in, uint64_t n);
  bool Send(Item item, std::stop_token st);
  void WriterLoop(std::stop_token st);
  void Handle(Item& item);
  void Fail(size_t msg, Error err);

  const SafeDir& dir_;
  ProgressReceiver* progress_;
  OnDone on_done_;
  ZSTD_DCtx* dctx_;
  ChanPtr<Buffer> pool_;
  ChanPtr<Item> items_;
  ChanPtr<int> flushed_;

  // Shared between the decoding and the writer thread.
  const Group* group_ = nullptr;
  std::atomic<size_t> failed_{kNone};  // the message the writer gave up on last
  std::atomic<bool> aborted_{false};
  std::vector<Error> writer_errs_;  // per message; read by Run after the flush

  // Writer thread only.
  struct WriterState;
  std::unique_ptr<WriterState> ws_;
  std::jthread writer_;
};

}  // namespace nubrix::pack
