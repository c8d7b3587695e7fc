#include "platform/shared_token.h"

#include <algorithm>
#include <cstring>

namespace nubrix::platform {

Result<SharedToken> NewSharedToken() {
  auto [mm, err] = MapRegion(kNoFile, kSharedTokenSize, kMapReadWrite, kMapAnon, 0, kSharedTokenName);
  if (err) return err;
  return SharedToken(mm);
}

Error SharedToken::Set(const LinkToken& token) {
  if (Error err = mm_.lock()) return err;
  std::memcpy(mm_.data(), token.data(), std::min(token.size(), mm_.size()));
  mm_.Unlock();
  return {};
}

Result<LinkToken> SharedToken::Get() const {
  LinkToken token{};
  MMap mm = mm_;
  if (Error err = mm.lock()) return Result<LinkToken>(token, err);
  std::memcpy(token.data(), mm.data(), std::min(token.size(), mm.size()));
  mm.Unlock();
  return token;
}

void SharedToken::Close() { mm_.Unmap(); }

}  // namespace nubrix::platform
