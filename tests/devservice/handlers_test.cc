#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "devservice/doh_handler.h"
#include "devservice/rpc_handler.h"
#include "devservice/static_handler.h"

namespace nubrix::devservice {
namespace {

using Json = nlohmann::ordered_json;

Request Get(std::string target, std::string range = "") {
  Request r;
  r.method = "GET";
  r.target = target;
  size_t q = target.find('?');
  r.path = target.substr(0, q);
  if (q != std::string::npos) r.query = target.substr(q + 1);
  if (!range.empty()) r.headers.emplace_back("Range", range);
  return r;
}

std::string HeaderOf(const Response& r, const std::string& name) {
  for (const auto& [k, v] : r.headers) {
    if (k == name) return v;
  }
  return "";
}

class DevserviceStaticTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/devservice-static-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    std::filesystem::create_directories(dir_ / "files/1/b");
    std::ofstream(dir_ / "files/1/b/x.contents") << "0123456789";
    std::ofstream(dir_ / "secret.txt") << "secret";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(DevserviceStaticTest, AnswersRangesWithTheRightStatusAndHeaders) {
  StaticHandler h("/distr/", (dir_ / "files").string());
  struct Case {
    const char* range;
    int status;
    uint64_t offset, length;
    const char* content_range;
  };
  const Case cases[] = {
      {"", 200, 0, 10, ""},
      {"bytes=2-4", 206, 2, 3, "bytes 2-4/10"},
      {"bytes=7-", 206, 7, 3, "bytes 7-9/10"},
      {"bytes=-4", 206, 6, 4, "bytes 6-9/10"},
      {"bytes=10-", 416, 0, 0, "bytes */10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    Response r = h.Handle(Get("/distr/1/b/x.contents", c.range), {});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(HeaderOf(r, "Content-Range"), c.content_range);
    if (c.status == 416) {
      EXPECT_EQ(r.BodySize(), 0u);
      continue;
    }
    ASSERT_TRUE(r.file.has_value());
    EXPECT_EQ(r.file->offset, c.offset);
    EXPECT_EQ(r.file->length, c.length);
  }

  Request ignoring = Get("/distr/1/b/x.contents", "bytes=2-4");
  ignoring.ignore_range = true;
  Response whole = h.Handle(ignoring, {});
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.file->length, 10u);

  Request head = Get("/distr/1/b/x.contents");
  head.method = "HEAD";
  EXPECT_TRUE(h.Handle(head, {}).head_only);
}

TEST_F(DevserviceStaticTest, NeverLeavesTheFolder) {
  StaticHandler h("/distr/", (dir_ / "files").string());
  for (const char* path : {"/distr/../secret.txt", "/distr/%2e%2e/secret.txt", "/distr/1/..%2f..%2fsecret.txt",
                           "/distr/1/b", "/distr/", "/distr/missing", "/distr/1/b/x.contents%00"}) {
    EXPECT_EQ(h.Handle(Get(path), {}).status, 404) << path;
  }
  Request post = Get("/distr/1/b/x.contents");
  post.method = "POST";
  EXPECT_EQ(h.Handle(post, {}).status, 405);
}

Response Call(RpcHandler& h, const std::string& body, const std::string& path = "/api") {
  Request r;
  r.method = "POST";
  r.target = r.path = path;
  r.body = body;
  return h.Handle(r, {});
}

TEST(DevserviceRpcTest, ScriptedAnswers) {
  struct Case {
    const char* script;
    int status;
    const char* body;
  };
  const Case cases[] = {
      {R"({"method":"m","result":{"token":"t"}})", 200, R"({"jsonrpc":"2.0","result":{"token":"t"},"id":7})"},
      {R"({"method":"m","status":500,"error":{"code":1,"message":"wrong_token"}})", 500,
       R"({"jsonrpc":"2.0","error":{"code":1,"message":"wrong_token"},"id":7})"},
      {R"({"method":"m","result":1,"error":{"code":2,"message":"failed"}})", 200,
       R"({"jsonrpc":"2.0","result":1,"error":{"code":2,"message":"failed"},"id":7})"},
      {R"({"method":"m","result":"ok","error":null})", 200, R"({"jsonrpc":"2.0","result":"ok","error":null,"id":7})"},
      {R"({"method":"m"})", 200, R"({"jsonrpc":"2.0","id":7})"},
      {R"({"method":"m","status":502,"body":"<html>Bad gateway</html>"})", 502, "<html>Bad gateway</html>"},
      {R"({"method":"*","result":true})", 200, R"({"jsonrpc":"2.0","result":true,"id":7})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    RpcScripts scripts;
    auto [s, err] = RpcScriptFromJson(Json::parse(c.script));
    ASSERT_FALSE(err) << err.Text();
    scripts.Add(s, false);
    RpcHandler h(scripts);
    Response r = Call(h, R"({"jsonrpc":"2.0","method":"m","params":{},"id":7})");
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
  }
}

TEST(DevserviceRpcTest, UnscriptedSequencesAndPaths) {
  RpcScripts scripts;
  RpcHandler h(scripts);
  EXPECT_EQ(Call(h, R"({"jsonrpc":"2.0","method":"nope","id":1})").body,
            R"({"jsonrpc":"2.0","error":{"code":-32601,"message":"Method not found"},"id":1})");
  EXPECT_EQ(Json::parse(Call(h, "<not json>").body)["error"]["code"], -32700);

  scripts.Add(RpcScriptFromJson(Json::parse(R"({"method":"m","error":{"code":1,"message":"failed"},"times":2})")).value,
              false);
  scripts.Add(RpcScriptFromJson(Json::parse(R"({"method":"m","result":"ok","delay_ms":300})")).value, true);
  scripts.Add(RpcScriptFromJson(Json::parse(R"({"method":"m","path":"/fallback","result":"fb"})")).value, false);
  std::vector<std::string> seen;
  for (int i = 0; i < 4; ++i) {
    Json reply = Json::parse(Call(h, R"({"method":"m","id":1})").body);
    seen.push_back(reply.contains("error") ? reply["error"]["message"].get<std::string>()
                                           : reply["result"].get<std::string>());
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"failed", "failed", "ok", "ok"}));
  EXPECT_EQ(Call(h, R"({"method":"m","id":1})").delay_ms, 300);
  EXPECT_EQ(Json::parse(Call(h, R"({"method":"m","id":1})", "/fallback").body)["result"], "fb");
}

TEST(DevserviceDohTest, AnswersInThePublicResolverShape) {
  DohTable table;
  table.Add({"Api.Example.com.", 1, 60, "127.0.0.9"}, false);
  table.Add({"alias.example.com", 5, 30, "other.example.com."}, false);
  DohHandler h(table);

  Json known = Json::parse(h.Handle(Get("/resolve?name=api.example.COM&random_padding=ABC&type=A"), {}).body);
  EXPECT_EQ(known["Status"], 0);
  EXPECT_EQ(known["Question"][0]["name"], "api.example.com.");
  ASSERT_EQ(known["Answer"].size(), 1u);
  EXPECT_EQ(known["Answer"][0], Json::parse(R"({"name":"api.example.com.","type":1,"TTL":60,"data":"127.0.0.9"})"));

  Json alias = Json::parse(h.Handle(Get("/resolve?name=alias.example.com&type=A"), {}).body);
  EXPECT_EQ(alias["Status"], 0);
  ASSERT_EQ(alias["Answer"].size(), 1u);
  EXPECT_EQ(alias["Answer"][0]["type"], 5);

  Json unknown = Json::parse(h.Handle(Get("/resolve?name=nowhere.example.com&type=A"), {}).body);
  EXPECT_EQ(unknown["Status"], 3);
  EXPECT_FALSE(unknown.contains("Answer"));

  EXPECT_FALSE(Json::parse(h.Handle(Get("/resolve?name=api.example.com&type=AAAA"), {}).body).contains("Answer"));
  EXPECT_EQ(h.Handle(Get("/resolve?type=A"), {}).status, 400);
}

}  // namespace
}  // namespace nubrix::devservice
