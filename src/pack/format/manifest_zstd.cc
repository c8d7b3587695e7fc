// Manifests as they are stored and served: a Zstandard stream around the
// typed record stream of one Meta value.
#include <zstd.h>

#include <memory>
#include <vector>

#include "log/log.h"
#include "pack/format/compressed_record.h"
#include "pack/format/manifest.h"
#include "pack/format/manifest_schema.h"
#include "base/gofmt.h"

namespace nubrix::pack {

namespace {

constexpr int kMaxWindowLog = 24;
// Manifests are small; a modest input buffer keeps each decode cheap.
constexpr size_t kInputBuffer = 16 * 1024;

Error ZstdError(size_t code) { return Errorf("zstd: %s", ZSTD_getErrorName(code)); }

// Decompressed bytes of a Zstandard stream read from `source`. A stream
// that stops inside a frame is an error, not a clean end.
class ZstdSource {
 public:
  ZstdSource(ReadFn source, uint64_t max_output)
      : source_(std::move(source)), max_output_(max_output), dctx_(ZSTD_createDCtx()), in_(kInputBuffer) {
    // A frame header alone must not make us reserve a huge window: 16 MiB
    // covers every standard level, far more than a manifest needs.
    if (dctx_) ZSTD_DCtx_setParameter(dctx_, ZSTD_d_windowLogMax, kMaxWindowLog);
  }
  ~ZstdSource() { ZSTD_freeDCtx(dctx_); }

  Result<size_t> Read(std::span<uint8_t> buf) {
    if (!dctx_) return Error("zstd: out of memory");
    ZSTD_outBuffer out{buf.data(), buf.size(), 0};
    for (;;) {
      if (ib_.pos == ib_.size && !src_eof_) {
        auto [n, err] = source_(std::span(in_));
        if (err) return err;
        if (n == 0) src_eof_ = true;
        ib_ = ZSTD_inBuffer{in_.data(), n, 0};
      }
      size_t in_before = ib_.pos;
      size_t r = ZSTD_decompressStream(dctx_, &out, &ib_);
      if (ZSTD_isError(r)) return ZstdError(r);
      if (ib_.pos != in_before || out.pos != 0) frame_open_ = r != 0;
      if (out.pos > 0) {
        // A few bytes of frame can expand to gigabytes: stop at the cap.
        output_ += out.pos;
        if (output_ > max_output_) return Errorf("manifest larger than %d bytes decompressed", max_output_);
        return out.pos;
      }
      if (ib_.pos == ib_.size && src_eof_) {
        if (frame_open_) return Error("unexpected EOF in zstd stream");
        return size_t{0};
      }
    }
  }

 private:
  ReadFn source_;
  uint64_t max_output_;
  uint64_t output_ = 0;
  ZSTD_DCtx* dctx_;
  std::vector<uint8_t> in_;
  ZSTD_inBuffer ib_{nullptr, 0, 0};
  bool src_eof_ = false;
  bool frame_open_ = true;  // nothing decoded yet counts as unfinished
};

}  // namespace

Error ReadCompressedRecord(const ReadFn& source, const LocalType& type, void* value, uint64_t max_decompressed,
                           const DecodeLimits& limits) {
  ZstdSource z(source, max_decompressed);
  RecordStreamReader r([&z](std::span<uint8_t> buf) { return z.Read(buf); }, limits);
  if (Error err = r.DecodeValue(type, value)) return err;
  return r.ExpectEnd();
}

Error ReadCompressedMeta(const ReadFn& source, Meta* meta, const MetaLimits& limits) {
  *meta = Meta{};
  return ReadCompressedRecord(source, *TypeOf<Meta>(), meta, limits.max_decompressed, MetaDecodeLimits(limits));
}

Error WriteCompressedMeta(const Meta& meta, const WriteFn& sink, int level) {
  return WriteCompressedRecord(*TypeOf<Meta>(), &meta, sink, level);
}

Error WriteCompressedRecord(const LocalType& type, const void* value, const WriteFn& sink, int level) {
  std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> cctx(ZSTD_createCCtx(), ZSTD_freeCCtx);
  if (!cctx) return Error("zstd: out of memory");
  ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_compressionLevel, level == 0 ? ZSTD_CLEVEL_DEFAULT : level);
  ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_checksumFlag, 1);
  std::vector<uint8_t> out(ZSTD_CStreamOutSize());
  auto pump = [&](ZSTD_inBuffer* in, ZSTD_EndDirective mode) -> Error {
    for (;;) {
      ZSTD_outBuffer ob{out.data(), out.size(), 0};
      size_t r = ZSTD_compressStream2(cctx.get(), &ob, in, mode);
      if (ZSTD_isError(r)) return ZstdError(r);
      if (ob.pos > 0) {
        if (Error err = sink(std::span<const uint8_t>(out.data(), ob.pos))) return err;
      }
      bool finished = mode == ZSTD_e_end ? r == 0 : in->pos == in->size;
      if (finished) return {};
    }
  };
  RecordStreamWriter w([&](std::span<const uint8_t> d) -> Error {
    ZSTD_inBuffer in{d.data(), d.size(), 0};
    return pump(&in, ZSTD_e_continue);
  });
  if (Error err = w.EncodeValue(type, value)) return err;
  ZSTD_inBuffer none{nullptr, 0, 0};
  Error err = pump(&none, ZSTD_e_end);
  log::Debug("Compressor closed");
  return err;
}

}  // namespace nubrix::pack
