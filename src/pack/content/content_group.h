// Streams one range response into the files it holds. The calling thread
// reads each chunk's compressed bytes; a few decoder threads decode and
// hash whole chunks side by side; one writer thread keeps only the ordered
// writes, so each file still gets its bytes, checks and completion in
// order. A file whose own data or disk write fails is
// skipped in the stream, so it never holds back the files after it; only a
// broken stream fails everything it had not delivered yet.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "pack/content/content_file.h"
#include "pack/content/content_folders.h"
#include "pack/content/content_progress.h"
#include "pack/content/content_read_ahead.h"
#include "pack/format/manifest.h"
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
  // `decoders` threads decode and hash whole chunks; 0 is one per CPU the
  // process may use (four at most).
  GroupStreamer(const SafeDir& dir, ProgressReceiver* progress, OnDone on_done, size_t decoders = 0);
  ~GroupStreamer();
  GroupStreamer(const GroupStreamer&) = delete;
  GroupStreamer& operator=(const GroupStreamer&) = delete;

  // Reads the chunks of every message of `group`, in order, from `in`.
  // Returns once the writer has finished with the group.
  GroupOutcome Run(ReadAhead& in, const Group& group, std::stop_token st);

 private:
  // Bytes of a size fixed when taken; never zero-filled, since every byte
  // is written before it is read.
  struct Buffer {
    std::unique_ptr<uint8_t[]> data;
    size_t cap = 0;
    uint8_t* Take(size_t n);
    void Trim(size_t keep);
  };
  // One hand-off to the writer, in stream order: a whole chunk (or, for a
  // chunk too large to hold, one piece of it), or the end of a group.
  struct Slot {
    enum class State { kFree, kDecoding, kReady };
    State state = State::kFree;
    bool end = false;        // the group ends here: close what is open
    size_t msg = 0;
    const MetaChunk* chunk = nullptr;
    const std::string* path = nullptr;  // the message's file, for errors
    bool open = false;       // the message's first bytes: open its file first
    bool chunk_end = false;  // the chunk's last bytes: count it
    bool close = false;      // the message's last bytes: close and report it
    Buffer in;   // compressed bytes, for a decoder
    Buffer out;  // decoded bytes, `len` of them
    size_t len = 0;
    uint64_t bytes = 0;  // held by this slot, for the budget
    Error err;           // the chunk's own fault, found by the decoder
  };
  static constexpr size_t kNone = std::numeric_limits<size_t>::max();

  // A chunk's decoding failed; `stream` when the body itself broke (nothing
  // after it can be read), otherwise the chunk's bytes were all consumed.
  struct ChunkError {
    Error err;
    bool stream = false;
  };
  ChunkError ReadChunk(ReadAhead& in, const GroupingMessage& m, size_t msg, size_t k, std::stop_token st);
  ChunkError StreamChunk(ReadAhead& in, const MetaChunk& chunk, Slot proto, std::stop_token st);
  // Consumes `n` bytes of the body unread; an error when the body broke.
  static Error SkipInput(ReadAhead& in, uint64_t n);
  static Error ReadInput(ReadAhead& in, uint8_t* to, size_t n);
  // Decodes `s.in` into `s.out` and checks the chunk's hash.
  static void DecodeWhole(ZSTD_DCtx* dctx, Slot& s);

  // The ring of slots between the reading thread, the decoders and the
  // writer. Each waiter has a condition of its own, so a hand-off wakes
  // the one thread that waits for it.
  Slot* Reserve(uint64_t bytes, std::stop_token st);
  void Publish(Slot* s, Slot::State state);
  void WaitDrained();
  void DecoderLoop(std::stop_token st);
  void WriterLoop(std::stop_token st);
  void Handle(Slot& s);
  void Fail(size_t msg, Error err);

  ProgressReceiver* progress_;
  OnDone on_done_;
  ZSTD_DCtx* dctx_;  // the reading thread's, for chunks streamed in pieces

  std::mutex mu_;
  std::condition_variable_any room_cv_, decode_cv_, write_cv_;
  std::vector<Slot> ring_;
  size_t head_ = 0;  // next slot the writer takes (a count, modulo the ring)
  size_t tail_ = 0;  // next slot the reading thread fills
  uint64_t in_flight_ = 0;  // bytes held by the slots in use
  uint64_t budget_ = 0;     // how many they may hold, set with the decoders
  std::deque<Slot*> to_decode_;

  // Shared between the reading thread and the writer.
  const Group* group_ = nullptr;
  std::atomic<size_t> failed_{kNone};  // the message the writer gave up on last
  std::atomic<bool> aborted_{false};
  std::vector<Error> writer_errs_;  // per message; read by Run once drained

  // Writer thread only.
  File file_;
  size_t open_msg_ = kNone;
  FolderCache folders_;

  std::vector<std::jthread> decoders_;
  std::jthread writer_;
};

}  // namespace nubrix::pack
