// What the authenticator puts on the bus and takes from it; its topics are
// in auth/topics.h.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "auth/decoder.h"
#include "auth/uuid.h"

namespace nubrix::auth {

struct State {
  bool Authorized = false;
  auth::Uuid Uuid{};
  DecoderPtr Decoder;  // set only while authorised
};

struct WsUrl {
  std::string Url;
  int64_t Expire = 0;
};

struct CheckLinkAccountRequest {
  uint32_t Uid = 0;
  std::array<uint8_t, 32> Token{};
};

struct LinkAccountRequest {
  uint32_t Uid = 0;
  std::string Token;
  std::string UserName;
};

struct LinkedAccountNotify {
  uint32_t Uid = 0;
  std::string Token;  // always empty
  std::string UserName;
};

struct LinkedAccount {
  uint32_t Uid = 0;
  std::string Login;
  uint64_t UsedTs = 0;
  uint64_t LinkTs = 0;
};

}  // namespace nubrix::auth
