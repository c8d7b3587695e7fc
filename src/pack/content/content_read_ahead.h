// Reads a response body on its own thread into a few large blocks, so that
// receiving (and TLS decryption inside the HTTP client) overlaps decoding.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stop_token>
#include <thread>
#include <vector>

#include "net/http_client.h"
#include "base/chan.h"
#include "base/error.h"

namespace nubrix::pack {

class ReadAhead {
 public:
  // `st` is the request's token: it must stop (or the body must end) before
  // the ReadAhead is destroyed, so that a pending Read returns.
  ReadAhead(net::HttpBody& body, std::stop_token st, size_t block_size = 1 << 20,
            size_t depth = 2);
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // The unread bytes of the current block, loading the next one when it is
  // used up; an empty span is the end of the body.
  Result<std::span<const uint8_t>> Peek();
  void Consume(size_t n);
  // Called by Peek on the reading thread just before it waits for the
  // network, so that work held back for a batch can go on meanwhile.
  void OnWait(std::function<void()> f) { on_wait_ = std::move(f); }

 private:
  // Never zero-filled: every byte handed out was read into it first.
  using Buffer = std::unique_ptr<uint8_t[]>;
  struct Block {
    Buffer buf;
    size_t len = 0;
    Error err;
    bool eof = false;
  };
  void Run(std::stop_token st);

  net::HttpBody& body_;
  size_t block_size_;
  std::stop_token req_st_;
  ChanPtr<Buffer> free_;
  ChanPtr<Block> filled_;
  Block cur_;
  size_t pos_ = 0;
  bool done_ = false;
  Error err_;
  std::function<void()> on_wait_;
  std::jthread thread_;
};

}  // namespace nubrix::pack
