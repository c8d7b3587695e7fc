// Byte-counting stream wrappers for progress reports: StatReader passes
// reads through and reports each count; StatWriter swallows the data and
// reports its length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "base/error.h"

namespace nubrix::tools {

// A byte source. Like Go's io.Reader, a read may return a count together
// with an error; a count of 0 without error at the end of the stream is
// followed by further 0 counts.
class Reader {
 public:
  virtual ~Reader() = default;
  virtual Result<size_t> Read(std::span<uint8_t> buf) = 0;
};

class Writer {
 public:
  virtual ~Writer() = default;
  virtual Result<size_t> Write(std::span<const uint8_t> data) = 0;
};

using StatNotify = std::function<void(uint64_t bytes)>;

class StatReader : public Reader {
 public:
  // `reader` must outlive this wrapper.
  StatReader(Reader& reader, StatNotify notify) : reader_(reader), notify_(std::move(notify)) {}

  // Reports every read's count, also 0 and counts that came with an error,
  // and returns the count and error unchanged.
  Result<size_t> Read(std::span<uint8_t> buf) override {
    Result<size_t> r = reader_.Read(buf);
    if (notify_) notify_(r.value);
    return r;
  }

 private:
  Reader& reader_;
  StatNotify notify_;
};

class StatWriter : public Writer {
 public:
  explicit StatWriter(StatNotify notify) : notify_(std::move(notify)) {}

  Result<size_t> Write(std::span<const uint8_t> data) override {
    if (notify_) notify_(data.size());
    return data.size();
  }

 private:
  StatNotify notify_;
};

}  // namespace nubrix::tools
