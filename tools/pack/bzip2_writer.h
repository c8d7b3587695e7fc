// A bzip2 stream at the largest block size (900 kB), kept in memory or
// handed on as it is made.
#pragma once

#include <bzlib.h>

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "base/error.h"

namespace nubrix::packtool {

// Takes the bytes of a stream in order, as they are made.
using ByteSink = std::function<Error(std::span<const uint8_t>)>;

class Bzip2Writer {
 public:
  // `work_factor` (1 to 250, 0 for the library's 30) is how hard the block
  // sort tries its fast method before it turns to the one for repetitive
  // input; the output is the same either way. With a `sink` the stream goes
  // there as it is made and Finish returns nothing; a stream as large as
  // its input (incompressible data) would otherwise stay in memory whole.
  explicit Bzip2Writer(int work_factor = 0, ByteSink sink = {}) : sink_(std::move(sink)) {
    ok_ = BZ2_bzCompressInit(&bz_, 9, 0, work_factor) == BZ_OK;
  }
  ~Bzip2Writer() {
    if (ok_) BZ2_bzCompressEnd(&bz_);
  }
  Error Write(std::span<const uint8_t> data) { return data.empty() ? Error() : Pump(data, BZ_RUN); }
  Result<std::vector<uint8_t>> Finish() {
    if (Error err = Pump({}, BZ_FINISH)) return err;
    return std::move(out_);
  }

 private:
  Error Pump(std::span<const uint8_t> data, int action) {
    if (!ok_) return Error("bzip2: cannot start the compressor");
    bz_.next_in = const_cast<char*>(reinterpret_cast<const char*>(data.data()));
    bz_.avail_in = static_cast<unsigned>(data.size());
    for (;;) {
      uint8_t buf[64 * 1024];
      bz_.next_out = reinterpret_cast<char*>(buf);
      bz_.avail_out = sizeof(buf);
      int rc = BZ2_bzCompress(&bz_, action);
      const size_t made = sizeof(buf) - bz_.avail_out;
      if (sink_) {
        if (made > 0) {
          if (Error err = sink_({buf, made})) return err;
        }
      } else {
        out_.insert(out_.end(), buf, buf + made);
      }
      if (action == BZ_FINISH) {
        if (rc == BZ_STREAM_END) return {};
        if (rc != BZ_FINISH_OK) return Error("bzip2: compression failed");
      } else {
        if (rc != BZ_RUN_OK) return Error("bzip2: compression failed");
        if (bz_.avail_in == 0) return {};
      }
    }
  }

  ByteSink sink_;
  bz_stream bz_{};
  bool ok_ = false;
  std::vector<uint8_t> out_;
};

}  // namespace nubrix::packtool
