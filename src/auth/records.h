// What the authenticator puts on the bus and takes from it.
//
// Subscribes: $/start, $/request-ws-url (int64: the connector's attempt
// number), $/request-check-link-account (CheckLinkAccountRequest),
// $/request-link-account (LinkAccountRequest), $/request-linked-accounts,
// $/request-unlink-account (uint32 account number).
// Publishes: $/state (State), $/ws-url (WsUrl), $/disabled, $/request-quit,
// $/request-ws-url (to itself), $/request-confirm-link-account
// (LinkAccountRequest), $/linked-account (LinkedAccountNotify),
// $/linked-accounts (std::vector<LinkedAccount>), $/linked-accounts-fail,
// $/unlinked-account and $/unlink-account-fail (uint32).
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
