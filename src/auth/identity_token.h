// The PC's identity at the service: its UUID, the access token with its
// expiry and the refresh token. Kept scrambled in the agent's registry key
// between runs; owned and touched by the authenticator's task alone.
#pragma once

#include <cstdint>
#include <string>

#include "auth/uuid.h"
#include "base/clock.h"
#include "base/error.h"
#include "platform/registry/setting_storage.h"

namespace nubrix::auth {

inline constexpr char kUuidValue[] = "v3-u";
inline constexpr char kAccessTokenValue[] = "v3-at";
inline constexpr char kRefreshTokenValue[] = "v3-rt";
inline constexpr char kExpireValue[] = "v3-rte";

class IdentityToken {
 public:
  // `storage` is the agent's key; `clock` decides what "expired" means.
  explicit IdentityToken(platform::SettingStorage storage, Clock& clock = SystemClock());

  // Replaces the four fields only when every value reads and the UUID
  // parses; a partial or damaged set leaves the token as it was.
  void Load();
  // Writes the four values in order; the first failure is returned and the
  // rest are not written.
  [[nodiscard]] Error Store() const;

  bool IsEmpty() const;
  // expire (whole seconds) + shift is earlier than now.
  bool IsExpired(int64_t shift_seconds) const;
  // Moves a still valid expiry to one second ago; true when it changed.
  bool MarkExpired();
  void Clear();

  const Uuid& GetUuid() const { return uuid_; }
  const std::string& GetAccessToken() const { return access_token_; }
  const std::string& GetRefreshToken() const { return refresh_token_; }
  int64_t GetExpire() const { return expire_; }

  void SetUuid(const Uuid& uuid) { uuid_ = uuid; }
  // Tokens are registered as secrets so no log line or telemetry message
  // carries them in clear.
  void SetAccessToken(std::string token);
  void SetRefreshToken(std::string token);
  // Unix milliseconds; 0 for "not set".
  void SetExpire(int64_t expire_ms) { expire_ = expire_ms; }

 private:
  platform::SettingStorage storage_;
  Clock* clock_;
  Uuid uuid_{};
  std::string access_token_;
  std::string refresh_token_;
  int64_t expire_ = 0;
};

}  // namespace nubrix::auth
