#include "updater/executable_download.h"

#include <zstd.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "base/gofmt.h"
#include "base/u8path.h"
#include "platform/relaunch.h"

namespace nubrix::updater {

namespace {

constexpr size_t kBufferSize = 128 * 1024;
// Standard compression levels stay far below this; a frame header asking
// for more must not make us reserve it.
constexpr int kMaxWindowLog = 27;

Error ZstdError(size_t code) { return Errorf("zstd: %s", ZSTD_getErrorName(code)); }

Error Fetch(net::HttpClient& http, const std::string& url, platform::File& out, int64_t max_size,
            std::stop_token st) {
  auto [resp, err] = http.Get(url, st);
  if (err) return err;
  if (resp.status != 200) return Error("fail download");

  std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> dctx(ZSTD_createDCtx(), ZSTD_freeDCtx);
  if (!dctx) return Error("zstd: out of memory");
  ZSTD_DCtx_setParameter(dctx.get(), ZSTD_d_windowLogMax, kMaxWindowLog);
  std::vector<uint8_t> in(kBufferSize), decoded(kBufferSize);
  int64_t written = 0;
  bool frame_open = false;
  for (;;) {
    auto [n, rerr] = resp.body->Read(in);
    if (rerr) return rerr;
    if (n == 0) break;
    ZSTD_inBuffer ib{in.data(), n, 0};
    // A full output buffer may leave decoded bytes inside the decoder even
    // when all input is taken: call again until it comes back short.
    bool more_output = false;
    while (ib.pos < ib.size || more_output) {
      ZSTD_outBuffer ob{decoded.data(), decoded.size(), 0};
      size_t r = ZSTD_decompressStream(dctx.get(), &ob, &ib);
      if (ZSTD_isError(r)) return ZstdError(r);
      frame_open = r != 0;
      more_output = ob.pos == ob.size;
      written += static_cast<int64_t>(ob.pos);
      // A few bytes of frame can expand to gigabytes: stop at the cap.
      if (written > max_size) return Error("update too large");
      if (Error werr = out.Write(std::span<const uint8_t>(decoded.data(), ob.pos))) return werr;
    }
    if (st.stop_requested()) return MakeCancelError();
  }
  if (frame_open || written == 0) return Error("unexpected EOF in zstd stream");
  return {};
}

}  // namespace

Error DownloadExecutable(net::HttpClient& http, const std::string& url, const std::string& path, int64_t max_size,
                         std::stop_token st) {
  auto [file, cerr] = platform::CreateExecutableFile(path);
  if (cerr) return cerr;
  Error err = Fetch(http, url, file, max_size, st);
  Error close_err = file.Close();
  if (!err) err = close_err;
  if (!err) err = platform::SyncFile(path);
  if (err) {
    // A half-written program beside the agent is of no use to anyone.
    std::error_code ec;
    std::filesystem::remove(tools::U8Path(path), ec);
  }
  return err;
}

}  // namespace nubrix::updater
