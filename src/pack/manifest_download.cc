// Fetching a manifest from the distribution server. Kept apart from the
// format code so that the publisher tool does not pull in the network stack.
#include "log/log.h"
#include "net/http_client.h"
#include "pack/manifest.h"

namespace nubrix::pack {

Error Meta::Download(const std::string& url, std::stop_token st) {
  log::Debug("Meta url: %v", url);
  auto [resp, err] = net::GetHttpClient().Get(url, st);
  if (err) return err;
  if (resp.status != 200) return Error("not found");
  Meta fetched;
  err = ReadCompressedMeta([&resp](std::span<uint8_t> buf) { return resp.body->Read(buf); }, &fetched);
  log::Debug("Decompressor closed");
  if (err) return err;
  *this = std::move(fetched);
  return {};
}

}  // namespace nubrix::pack
