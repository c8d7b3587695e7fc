// The link-token block on Windows: paging-file backed shared memory named
// "nubrixlink" in the logon session's namespace.
#include <windows.h>

#include <algorithm>
#include <cstring>

#include "platform/shared_token.h"

namespace nubrix::platform {

Result<SharedToken> NewSharedToken() {
  auto [mm, err] = MapRegion(kNoFile, kSharedTokenSize, kMapReadWrite, kMapAnon, 0, kSharedTokenName);
  if (err) return err;
  SharedToken token;
  token.mm_ = mm;
  return token;
}

Error SharedToken::Set(const LinkToken& token) {
  if (Error err = mm_.lock()) return err;
  std::memcpy(mm_.data(), token.data(), std::min(token.size(), mm_.size()));
  IgnoreError(mm_.Unlock(), "a pin that cannot be released costs nothing here");
  return {};
}

Result<LinkToken> SharedToken::Get() {
  LinkToken token{};
  if (Error err = mm_.lock()) return Result<LinkToken>(token, err);
  std::memcpy(token.data(), mm_.data(), std::min(token.size(), mm_.size()));
  // Read once: the token must not stay in the block for the next reader.
  SecureZeroMemory(mm_.data(), mm_.size());
  IgnoreError(mm_.Unlock(), "a pin that cannot be released costs nothing here");
  // A wiped (or never written) block holds no token.
  if (std::all_of(token.begin(), token.end(), [](uint8_t b) { return b == 0; })) {
    return Result<LinkToken>(token, Error("no link token"));
  }
  return token;
}

void SharedToken::Close() {
  IgnoreError(mm_.Unmap(), "a view that will not unmap is address space the process gives back at exit");
}

}  // namespace nubrix::platform
