// Account linking: four calls on the authentication API, run one at a time
// in the authenticator's task. None looks at the authorisation state, none
// is retried, and their service errors change nothing in the identity.
#include "auth/authenticator.h"

#include <nlohmann/json.hpp>

#include "base/hex.h"
#include "log/log.h"
#include "log/redact.h"
#include "tools/json_read.h"

namespace nubrix::auth {
namespace {

struct LinkAnswer {
  std::string action;
  uint32_t uid = 0;
  std::string token;
  std::string user_name;
};

Result<LinkAnswer> DecodeLinkAnswer(const std::string& raw) {
  auto [j, err] = tools::ParseJson(raw);
  if (err) return raw.empty() ? Error("unexpected end of JSON input") : err;
  LinkAnswer a;
  if (j.is_null()) return a;
  if (!j.is_object()) return Errorf("json: cannot unmarshal %s into the link answer", j.type_name());
  for (Error e : {tools::ReadJsonString(j, "action", a.action), tools::ReadJsonInt(j, "uid", a.uid),
                  tools::ReadJsonString(j, "token", a.token), tools::ReadJsonString(j, "user_name", a.user_name)}) {
    if (e) return e;
  }
  return a;
}

Result<std::vector<LinkedAccount>> DecodeLinkedAccounts(const std::string& raw) {
  auto [j, err] = tools::ParseJson(raw);
  if (err) return raw.empty() ? Error("unexpected end of JSON input") : err;
  std::vector<LinkedAccount> out;
  if (j.is_null()) return out;
  if (!j.is_object()) return Errorf("json: cannot unmarshal %s into the account list", j.type_name());
  const nlohmann::json* list = tools::FindFold(j, "list");
  if (!list || list->is_null()) return out;
  if (!list->is_array()) return Error("json: cannot unmarshal into field list of type []LinkedAccount");
  for (const auto& item : *list) {
    LinkedAccount a;
    if (!item.is_null()) {
      if (!item.is_object()) return Error("json: cannot unmarshal into LinkedAccount");
      for (Error e : {tools::ReadJsonInt(item, "uid", a.Uid), tools::ReadJsonString(item, "login", a.Login),
                      tools::ReadJsonInt(item, "used_ts", a.UsedTs), tools::ReadJsonInt(item, "link_ts", a.LinkTs)}) {
        if (e) return e;
      }
    }
    out.push_back(std::move(a));
  }
  return out;
}

// A call's reply read by `decode`; a failed call passes its error on.
template <class T>
Result<T> Decoded(Result<std::string> reply, Result<T> (*decode)(const std::string&)) {
  if (reply.err) return reply.err;
  return decode(reply.value);
}

}  // namespace

void Authenticator::checkLinkAccount(const CheckLinkAccountRequest& req) {
  log::AddSecretBytes(std::string_view(reinterpret_cast<const char*>(req.Token.data()), req.Token.size()));
  nlohmann::ordered_json params;
  params["uid"] = req.Uid;
  params["token"] = EncodeHex(req.Token);
  params.update(deviceParams(true));
  auto [answer, err] = Decoded(call("check_link_account", params), DecodeLinkAnswer);
  if (err) {
    log::Error("Check link fail: %v", err);
    return;
  }
  log::AddSecret(answer.token);
  if (answer.action == "linked") {
    bus_client_.Publish(topics::authenticator::kLinkedAccount, LinkedAccountNotify{answer.uid, "", answer.user_name});
  } else if (answer.action == "confirm") {
    bus_client_.Publish(topics::authenticator::kRequestConfirmLinkAccount,
                      LinkAccountRequest{answer.uid, answer.token, answer.user_name});
  }
}

void Authenticator::linkAccount(const LinkAccountRequest& req) {
  nlohmann::ordered_json params;
  params["uid"] = req.Uid;
  params["token"] = req.Token;
  params.update(deviceParams(true));
  auto [answer, err] = Decoded(call("link_account", params), DecodeLinkAnswer);
  if (err) {
    log::Error("Link fail: %v", err);
    return;
  }
  if (answer.action == "linked") {
    bus_client_.Publish(topics::authenticator::kLinkedAccount, LinkedAccountNotify{answer.uid, "", answer.user_name});
  }
}

void Authenticator::getLinkedAccounts() {
  auto [list, err] = Decoded(call("get_linked_accounts", deviceParams(true)), DecodeLinkedAccounts);
  if (err) {
    bus_client_.Publish(topics::authenticator::kLinkedAccountsFail);
    log::Error("Get linked accounts fail: %v", err);
    return;
  }
  bus_client_.Publish(topics::authenticator::kLinkedAccounts, std::move(list));
}

void Authenticator::unLinkAccount(uint32_t uid) {
  nlohmann::ordered_json params;
  params["uid"] = uid;
  params.update(deviceParams(true));
  auto [raw, err] = call("unlink_account", params);
  if (err) {
    bus_client_.Publish(topics::authenticator::kUnlinkAccountFail, uid);
    log::Error("Unlink fail: %v", err);
    return;
  }
  bus_client_.Publish(topics::authenticator::kUnlinkedAccount, uid);
}

}  // namespace nubrix::auth
