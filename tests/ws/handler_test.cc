#include "ws/handler.h"

#include <gtest/gtest.h>

#include "link_harness.h"

namespace nubrix::ws {
namespace {

using namespace testing;
using OJson = nlohmann::ordered_json;
namespace t = topics::handler;

class HandlerTest : public ::testing::Test {
 protected:
  // The probe watches everything the handler publishes.
  HandlerTest()
      : probe_(t::kRequestSend, t::kRequestInfo, t::kRequestLaunchInfo, t::kRequestExec, t::kRequestDownload,
               t::kRequestPause, t::kRequestCheck, t::kRequestCancelCheck, t::kRequestUpdate, t::kRequestCancelUpdate,
               t::kRequestStop, t::kRequestRemove, t::kRequestOpenLocation, t::kSelfUpdate, t::kBanners) {
    HandlerOptions o;
    o.computer_name = [] { return std::string("PC1"); };
    o.user_name = [] { return std::string("player"); };
    o.branch = [] { return std::string("beta"); };
    handler_ = std::make_unique<Handler>(probe_.ctx(), wg_, probe_.bus().NewClient("handler"), o);
  }

  static std::string Frame(const std::string& action, uint32_t id, const std::string& data) {
    std::string f = R"({"Action":"receivedData","From":0,"Data":{"action":")" + action +
                    R"(","id":)" + std::to_string(id);
    if (!data.empty()) f += R"(,"data":)" + data;
    return f + "}}";
  }
  void Send(const std::string& frame) { probe_.Publish(t::kHandle, frame); }
  std::optional<OJson> Reply() {
    auto text = probe_.Next(t::kRequestSend);
    if (!text) return std::nullopt;
    return OJson::parse(*text);
  }

  Probe probe_;
  WaitGroup wg_;
  std::unique_ptr<Handler> handler_;
};

TEST_F(HandlerTest, PauseRoundTripIsExact) {
  Send(R"({"Action":"receivedData","From":0,"Data":{"action":"pause","id":7,"data":{"pid":12}}})");
  EXPECT_EQ(probe_.Next(t::kRequestPause), 12);
  EXPECT_EQ(probe_.Next(t::kRequestSend),
            R"({"Action":"sendData","Data":{"action":"pause","id":7,"success":true,"data":{}}})");
}

// Every command that takes a game id: the topic it publishes, the "{}" answer.
TEST_F(HandlerTest, PidCommandsPublishAndAnswer) {
  const std::pair<const char*, event::Topic<uint16_t>> cases[] = {
      {"check", t::kRequestCheck},        {"cancel_check", t::kRequestCancelCheck},
      {"update", t::kRequestUpdate},      {"cancel_update", t::kRequestCancelUpdate},
      {"stop", t::kRequestStop},          {"remove", t::kRequestRemove},
      {"open_location", t::kRequestOpenLocation}};
  uint32_t id = 100;
  for (const auto& [action, topic] : cases) {
    SCOPED_TRACE(action);
    Send(Frame(action, ++id, R"({"pid":65535})"));
    EXPECT_EQ(probe_.Next(topic), 65535);
    auto r = Reply();
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["Data"]["action"], action);
    EXPECT_EQ((*r)["Data"]["id"], id);
    EXPECT_EQ((*r)["Data"]["data"], OJson::object());
  }
}

TEST_F(HandlerTest, VersionAndReports) {
  Send(Frame("get_version", 3, ""));
  auto r = Reply();
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["Data"]["id"], 3);
  EXPECT_EQ((*r)["Data"]["success"], true);
  EXPECT_EQ((*r)["Data"]["data"].dump(),
            R"({"application_type":"accesspoint","application_version":"5.2.3","protocol_version":"1",)"
            R"("computer_name":"PC1","user_name":"player","update_branch":"beta",)"
            R"("uuid":"00000000-0000-0000-0000-000000000000"})");

  auth::Uuid uuid = auth::ParseUuid("11111111-2222-4333-8444-555555555555").value;
  probe_.Publish(t::kUuid, uuid);
  // The identifier and the frames come through inboxes of their own, and
  // the handler may serve a frame that came later first: ask until the
  // identifier has arrived (each answer is one more turn of its loop).
  std::string seen;
  for (uint32_t id = 4; id < 104 && seen != "11111111-2222-4333-8444-555555555555"; ++id) {
    Send(Frame("get_version", id, ""));
    r = Reply();
    ASSERT_TRUE(r);
    seen = (*r)["Data"]["data"]["uuid"];
  }
  EXPECT_EQ(seen, "11111111-2222-4333-8444-555555555555");

  // "get_info" has no immediate answer; the manager's report follows with id 0.
  Send(Frame("get_info", 5, R"("garbage")"));
  EXPECT_EQ(probe_.Next(t::kRequestInfo), 0);
  EXPECT_TRUE(probe_.Quiet(t::kRequestSend));
  probe_.Publish(t::kInfo, InfoReport{{12, game::State{6, 0.5f, 0, 0}}, {7, game::State{2, 0.1f, 30, 1000}}});
  EXPECT_EQ(probe_.Next(t::kRequestSend),
            R"({"Action":"sendData","Data":{"action":"get_info","id":0,"success":true,"data":{"gamelist":{)"
            R"("7":{"state":2,"progress":0.1,"eta":30,"speed":1000},"12":{"state":6,"progress":0.5,"eta":0,"speed":0}}}}})");
  probe_.Publish(t::kLaunchInfo, LaunchInfoResponse{12, "de_DE", "eu", {}});
  EXPECT_EQ(probe_.Next(t::kRequestSend),
            R"({"Action":"sendData","Data":{"action":"launch_info","id":0,"success":true,"data":{"pid":12,"locale":"de_DE","region":"eu","labels":null}}})");
  probe_.Publish(t::kMessage, Message{12, "fail_launch_game", "error", "raw"});
  r = Reply();
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["Data"]["action"], "message");
  EXPECT_EQ((*r)["Data"]["data"].dump(), R"({"pid":12,"code":"fail_launch_game","type":"error","raw":"raw"})");
}

TEST_F(HandlerTest, PlayDecryptsTheSessionWithTheCurrentToken) {
  auth::DecoderPtr service_side = auth::NewDecoder("access-token-1");
  const std::string sid = service_side->EncodeToHex(std::vector<uint8_t>{'4', '2'}).value;
  const std::string play = R"({"pid":12,"locale":"de_DE","value":{"sid":")" + sid +
                           R"(","pid":13,"region":"eu"},"config":"dx11"})";

  // Before authorisation there is no key.
  Send(Frame("play", 1, play));
  auto r = Reply();
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["Data"]["success"], false);
  EXPECT_EQ((*r)["Data"]["error"].dump(), R"({"code":1,"message":"fail decrypt request, no authorized"})");
  EXPECT_FALSE((*r)["Data"].contains("data"));

  probe_.Publish(t::kDecoder, auth::NewDecoder("access-token-1"));
  Send(Frame("play", 2, play));
  auto exec = probe_.Next(t::kRequestExec);
  ASSERT_TRUE(exec);
  EXPECT_EQ(exec->Pid, 12);
  EXPECT_EQ(exec->Args.Sid, "42");
  EXPECT_EQ(exec->Args.Pid, 13);
  EXPECT_EQ(exec->Args.Locale, "de_DE");
  EXPECT_EQ(exec->Args.Region, "eu");
  EXPECT_EQ(exec->Args.LaunchConfigLabel, "dx11");
  EXPECT_EQ(exec->Args.Branch, "");
  r = Reply();
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["Data"]["success"], true);

  // Without a session id it is a download.
  Send(Frame("play", 3, R"({"pid":12,"locale":"de_DE"})"));
  auto dl = probe_.Next(t::kRequestDownload);
  ASSERT_TRUE(dl);
  EXPECT_EQ(dl->Pid, 12);
  EXPECT_EQ(dl->Locale, "de_DE");
  ASSERT_TRUE(Reply());

  // A session id that does not decrypt to a number publishes nothing.
  struct Case {
    const char* name;
    std::string sid;
    std::string want_error;
  } cases[] = {
      {"not a number", service_side->EncodeToHex(std::vector<uint8_t>{'4', 'x'}).value,
       "strconv.ParseUint: parsing \"4x\": invalid syntax"},
      {"too large", service_side->EncodeToHex(std::vector<uint8_t>(21, '9')).value,
       "strconv.ParseUint: parsing \"999999999999999999999\": value out of range"},
      {"not hex", "zz", "encoding/hex: invalid byte"},
      {"not whole blocks", sid.substr(0, 30), "crypto/cipher: input not full blocks"},
      {"another key", auth::NewDecoder("other")->EncodeToHex(std::vector<uint8_t>{'4', '2'}).value, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Send(Frame("play", 9, R"({"pid":12,"value":{"sid":")" + c.sid + R"("}})"));
    r = Reply();
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["Data"]["success"], false);
    if (!c.want_error.empty()) {
      EXPECT_EQ((*r)["Data"]["error"]["message"], c.want_error);
    }
  }
  EXPECT_TRUE(probe_.Quiet(t::kRequestExec));

  // A new token (null decoder: not authorised) takes the key away again.
  probe_.Publish(t::kDecoder, auth::DecoderPtr());
  Send(Frame("play", 10, play));
  r = Reply();
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["Data"]["error"]["message"], "fail decrypt request, no authorized");
}

// Hostile and malformed frames: an error answer or nothing, never a crash;
// the handler keeps serving.
TEST_F(HandlerTest, MalformedFramesAreAnsweredOrDropped) {
  struct Case {
    const char* name;
    std::string frame;
    const char* error;  // nullptr: dropped without a reply
  } cases[] = {
      {"not JSON", "{{{", nullptr},
      {"not an object", "[1,2]", nullptr},
      {"other outer action", R"({"Action":"sendData","Data":{"action":"pause","id":1,"data":{"pid":1}}})", nullptr},
      {"id too large", R"({"Action":"receivedData","Data":{"action":"get_version","id":4294967296}})", nullptr},
      {"negative id", R"({"Action":"receivedData","Data":{"action":"get_version","id":-1}})", nullptr},
      {"pid as text", Frame("pause", 1, R"({"pid":"12"})"), "json: cannot unmarshal string into field pid of type uint16"},
      {"pid too large", Frame("stop", 1, R"({"pid":70000})"), "json: cannot unmarshal number 70000 into field pid of type uint16"},
      {"params not an object", Frame("check", 1, "[1]"), "json: cannot unmarshal array into Go value of type PidRequest"},
      {"unknown command", Frame("restart", 1, ""), "unknown method"},
      {"case of the command matters", Frame("Pause", 1, R"({"pid":1})"), "unknown method"},
      {"banners of the wrong shape", Frame("banners", 1, R"({"banners":{"a":1}})"), "json: cannot unmarshal into field banners"},
      {"a 16 MiB frame", "\"" + std::string(16 << 20, 'x') + "\"", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Send(c.frame);
    if (!c.error) {
      EXPECT_TRUE(probe_.Quiet(t::kRequestSend));
      continue;
    }
    auto r = Reply();
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["Data"]["success"], false);
    EXPECT_EQ((*r)["Data"]["error"]["message"], c.error);
  }
  EXPECT_TRUE(probe_.Quiet(t::kRequestPause));
  EXPECT_TRUE(probe_.Quiet(t::kRequestStop));

  // Lower-case outer keys are accepted; missing parameters read as pid 0.
  Send(R"({"action":"receivedData","from":0,"data":{"action":"pause","id":8}})");
  EXPECT_EQ(probe_.Next(t::kRequestPause), 0);
  auto r = Reply();
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["Data"]["id"], 8);
}

TEST_F(HandlerTest, BannersAndSelfUpdateHaveNoAnswer) {
  Send(Frame("banners", 1, R"({"banners":[{"view-id":"v1","behavior":"toast","campaign":"c","image-path":"/i.png","text":"t","pid":12}]})"));
  auto banners = probe_.Next(t::kBanners);
  ASSERT_TRUE(banners);
  ASSERT_EQ(banners->size(), 1u);
  EXPECT_EQ((*banners)[0].ViewId, "v1");
  EXPECT_EQ((*banners)[0].ImagePath, "/i.png");
  EXPECT_EQ((*banners)[0].Pid, 12);
  Send(Frame("self_update", 2, ""));
  EXPECT_TRUE(probe_.Next(t::kSelfUpdate));
  Send(Frame("get_launch_info", 3, R"({"pid":12,"locale":"de_DE","region":"eu"})"));
  auto li = probe_.Next(t::kRequestLaunchInfo);
  ASSERT_TRUE(li);
  EXPECT_EQ(li->Region, "eu");
  EXPECT_TRUE(probe_.Quiet(t::kRequestSend));
}

}  // namespace
}  // namespace nubrix::ws
