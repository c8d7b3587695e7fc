/*
 * Passes a response body from a reading thread to a consumer through two channels. Run takes an
 * empty buffer from free_, fills it and pushes it into filled_; Peek pops it there and gives the
 * spent one back, so a slow consumer holds the reader up. The end of the body or a read error
 * travels inside the last block.
 */
#include "pack/content/content_read_ahead.h"

#include "base/thread_start.h"

namespace nubrix::pack {

ReadAhead::ReadAhead(net::HttpBody& body, std::stop_token st, size_t block_size, size_t depth)
    : body_(body), block_size_(block_size), req_st_(st), free_(MakeChan<Buffer>(depth + 1)), filled_(MakeChan<Block>(depth)) {
  // One buffer more than filled_ can hold: with depth 4, four wait there while the consumer reads
  // the fifth.
  for (size_t i = 0; i < depth + 1; ++i) free_->TryPush(Buffer(new uint8_t[block_size]));
  thread_ = StartThread([this](std::stop_token t) { Run(t); });
}

ReadAhead::~ReadAhead() {
  thread_.request_stop();
  free_->Close();
  filled_->Close();
}

void ReadAhead::Run(std::stop_token st) {
  for (;;) {
    auto buf = free_->Pop(st);
    if (!buf) return;
    Block b;
    b.buf = std::move(*buf);
    while (b.len < block_size_) {
      auto [n, err] = body_.Read(std::span<uint8_t>(b.buf.get() + b.len, block_size_ - b.len));
      if (err) {
        b.err = err;
        break;
      }
      if (n == 0) {
        b.eof = true;
        break;
      }
      b.len += n;
    }
    bool last = b.eof || b.err;
    if (!filled_->Push(std::move(b), st) || last) return;
  }
}

Result<std::span<const uint8_t>> ReadAhead::Peek() {
  // A loop, because the last block can be empty: a body of exactly one block is followed by a
  // second of length 0 that carries only eof.
  while (pos_ >= cur_.len) {
    if (err_) return err_;
    if (done_) return std::span<const uint8_t>();
    if (cur_.buf) free_->TryPush(std::move(cur_.buf));
    cur_ = Block{};
    pos_ = 0;
    if (on_wait_ && filled_->size() == 0) on_wait_();
    auto b = filled_->Pop(req_st_);
    if (!b) {
      err_ = MakeCancelError();
      return err_;
    }
    cur_ = std::move(*b);
    // Bytes read before an error or the end are still handed out first.
    if (cur_.err) err_ = cur_.err;
    if (cur_.eof) done_ = true;
  }
  return std::span<const uint8_t>(cur_.buf.get() + pos_, cur_.len - pos_);
}

void ReadAhead::Consume(size_t n) { pos_ += n; }

}  // namespace nubrix::pack
