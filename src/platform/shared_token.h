// The 32-byte block that carries an account-link token from a second start
// of the agent to the running instance, next to the message that announces
// it. The block is private to the user and is handed over once: reading it
// wipes it. On Linux it is a small owner-only file in the user's private
// runtime folder, made by the sender and taken away (wiped and removed) by
// the reader; on Windows it is named shared memory of the logon session.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/mmap.h"
#include "base/error.h"

namespace nubrix::platform {

inline constexpr char kSharedTokenName[] = "nubrixlink";
inline constexpr size_t kSharedTokenSize = 32;
using LinkToken = std::array<uint8_t, kSharedTokenSize>;

class SharedToken {
 public:
  SharedToken() = default;

  // Puts the token into the block (replacing one nobody has read).
  Error Set(const LinkToken& token);
  // The token in the block; the block is wiped (and on Linux removed), so a
  // token is handed over once and does not linger. An error when there is
  // no token to read.
  Result<LinkToken> Get();
  // Releases this process's hold on the block.
  void Close();

 private:
  friend Result<SharedToken> NewSharedToken();
  MMap mm_;          // Windows: the block, mapped while the instance lives
  std::string dir_;  // Linux: the private folder that holds the block's file
};

Result<SharedToken> NewSharedToken();

}  // namespace nubrix::platform
