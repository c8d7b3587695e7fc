#include "devservice/options.h"

#include <gtest/gtest.h>

#include "devservice/admin_handler.h"
#include "devservice/handler.h"

namespace nubrix::devservice {
namespace {

TEST(DevserviceOptionsTest, DefaultsAndEveryFlag) {
  auto [d, err] = ParseOptions({});
  ASSERT_FALSE(err);
  EXPECT_EQ(d.cert_names, (std::vector<std::string>{"127.0.0.1", "localhost"}));
  EXPECT_EQ(d.rpc_paths, (std::vector<std::string>{"/api"}));
  EXPECT_EQ(d.ws_paths, (std::vector<std::string>{"/ws"}));
  EXPECT_EQ(d.port, 0);

  auto [o, err2] = ParseOptions({"--port", "8443", "--admin-port=9000", "--distr", "/b", "--static", "files=/f",
                                 "--doh", "api.x=127.0.0.5,60", "--doh", "b.x=127.0.0.6", "--cert-name",
                                 "other.example", "--rpc", "/auth", "--ws", "/metrics", "--ws-ping-ms", "250"});
  ASSERT_FALSE(err2) << err2.Text();
  EXPECT_EQ(o.port, 8443);
  EXPECT_EQ(o.admin_port, 9000);
  ASSERT_EQ(o.statics.size(), 2u);
  EXPECT_EQ(o.statics[0].mount, "/distr/");
  EXPECT_EQ(o.statics[0].folder, "/b");
  EXPECT_EQ(o.statics[1].mount, "/files/");
  ASSERT_EQ(o.doh.size(), 2u);
  EXPECT_EQ(o.doh[0].ip, "127.0.0.5");
  EXPECT_EQ(o.doh[0].ttl, 60u);
  EXPECT_EQ(o.doh[1].ttl, 300u);
  EXPECT_EQ(o.cert_names, (std::vector<std::string>{"other.example"}));
  EXPECT_EQ(o.rpc_paths, (std::vector<std::string>{"/auth"}));
  EXPECT_EQ(o.ws_ping_ms, 250);
}

TEST(DevserviceOptionsTest, BadFlagsAreRefused) {
  const std::vector<std::vector<std::string>> bad = {
      {"--port", "70000"}, {"--port"}, {"--static", "/x"}, {"--doh", "name"}, {"--doh", "n=1.2.3.4,x"},
      {"--rpc", "api"},    {"--what"},
  };
  for (const auto& args : bad) {
    SCOPED_TRACE(args[0]);
    EXPECT_TRUE(ParseOptions(args).err);
  }
}

TEST(DevserviceRouterTest, MountsCoverTheirSubtreeOnly) {
  struct Case {
    const char* mount;
    const char* path;
    bool covers;
  };
  const Case cases[] = {
      {"/api", "/api", true},          {"/api", "/api/v2", true},   {"/api", "/apix", false},
      {"/distr/", "/distr/1/b", true}, {"/distr/", "/distr", false}, {"/resolve", "/resolve", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Router::Covers(c.mount, c.path), c.covers) << c.mount << " " << c.path;
  }
}

TEST(DevserviceBase64Test, RoundTrip) {
  for (std::string s : {std::string(), std::string("a"), std::string("ab"), std::string("abc"),
                        std::string("\0\1\2\xff", 4)}) {
    auto back = Base64Decode(Base64Encode(s));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, s);
  }
  EXPECT_FALSE(Base64Decode("abc").has_value());
}

}  // namespace
}  // namespace nubrix::devservice
