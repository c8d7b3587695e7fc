// Reads a response body on its own thread into a few large blocks, so that
// receiving (and TLS decryption inside the HTTP client) overlaps decoding.
#pragma once

#include <cstdint>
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
            size_t depth = 4);
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // The unread bytes of the current block, loading the next one when it is
  // used up; an empty span is the end of the body.
  Result<std::span<const uint8_t>> Peek();
  void Consume(size_t n);

 private:
  using Buffer = std::unique_ptr<std::vector<uint8_t>>;
  struct Block {
    Buffer buf;
    size_t len = 0;
    Error err;
    bool eof = false;
  };
  void Run(std::stop_token st);

  net::HttpBody& body_;
  std::stop_token req_st_;
  ChanPtr<Buffer> free_;
  ChanPtr<Block> filled_;
  Block cur_;
  size_t pos_ = 0;
  bool done_ = false;
  Error err_;
  std::jthread thread_;
};

}  // namespace nubrix::pack
