// The 32-byte block that carries an account-link token from a second start
// of the agent to the running instance, next to the message that announces
// it. The block is private to the user: mode 0600 and a per-user name on
// Linux, per logon session on Windows.
#pragma once

#include <array>
#include <cstdint>

#include "platform/mmap.h"
#include "base/error.h"

namespace nubrix::platform {

inline constexpr char kSharedTokenName[] = "nubrixlink";
inline constexpr size_t kSharedTokenSize = 32;
using LinkToken = std::array<uint8_t, kSharedTokenSize>;

class SharedToken {
 public:
  SharedToken() = default;
  explicit SharedToken(MMap mm) : mm_(mm) {}

  Error Set(const LinkToken& token);
  Result<LinkToken> Get() const;
  // Unmaps this process's view; the block lives on while others map it.
  void Close();

 private:
  MMap mm_;
};

Result<SharedToken> NewSharedToken();

}  // namespace nubrix::platform
