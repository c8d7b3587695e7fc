#include <gtest/gtest.h>

#include <thread>

#include "devservice/fault_knobs.h"
#include "devservice/request_log.h"

namespace nubrix::devservice {
namespace {

FaultKnob Knob(std::string prefix, int status, int64_t times) {
  FaultKnob k;
  k.prefix = std::move(prefix);
  k.status = status;
  k.times = times;
  return k;
}

TEST(DevserviceFaultKnobsTest, LongestPrefixWinsAndTimesRunOut) {
  FaultKnobs knobs;
  knobs.Set(Knob("/", 503, -1), false);
  knobs.Set(Knob("/distr/", 500, 2), false);

  std::vector<int> seen;
  for (int i = 0; i < 4; ++i) seen.push_back(knobs.Take("/distr/1/b/x.contents")->status);
  EXPECT_EQ(seen, (std::vector<int>{500, 500, 503, 503}));
  EXPECT_EQ(knobs.Take("/api")->status, 503);
  EXPECT_EQ(knobs.List().size(), 1u);  // the spent knob is gone

  knobs.ClearAll();
  EXPECT_FALSE(knobs.Take("/distr/x").has_value());
}

TEST(DevserviceFaultKnobsTest, AppendQueuesASequenceAndSetReplacesIt) {
  FaultKnobs knobs;
  knobs.Set(Knob("/d/", 500, 2), false);
  knobs.Set(Knob("/d/", 404, 1), true);
  std::vector<int> seen;
  for (int i = 0; i < 4; ++i) {
    auto k = knobs.Take("/d/file");
    seen.push_back(k ? k->status : 0);
  }
  EXPECT_EQ(seen, (std::vector<int>{500, 500, 404, 0}));

  knobs.Set(Knob("/d/", 500, -1), false);
  knobs.Set(Knob("/d/", 502, -1), false);
  EXPECT_EQ(knobs.Take("/d/file")->status, 502);
  EXPECT_EQ(knobs.List().size(), 1u);
}

TEST(DevserviceFaultKnobsTest, JsonValidation) {
  struct Case {
    const char* json;
    bool ok;
  };
  const Case cases[] = {
      {R"({"prefix":"/distr/","close_after":100,"times":1})", true},
      {R"({"stall":true})", true},
      {R"({"prefix":"distr"})", false},
      {R"({"prefix":"/x","times":0})", false},
      {R"({"prefix":"/x","status":42})", false},
      {R"({"prefix":"/x","delay_ms":"slow"})", false},
      {R"([1])", false},
      {R"({"prefix":"/x","redirect":"http://127.0.0.1:1/y","status":301})", true},
      {R"({"prefix":"/x","redirect":"http://127.0.0.1:1/y","status":200})", false},
      {R"({"prefix":"/x","redirect":"/y\r\nSet-Cookie: a=b"})", false},
      {R"({"prefix":"/x","trickle_ms":-1})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto [k, err] = KnobFromJson(nlohmann::ordered_json::parse(c.json));
    EXPECT_EQ(!err, c.ok) << err.Text();
  }
  auto [k, err] = KnobFromJson(nlohmann::ordered_json::parse(R"({"prefix":"/a","length_delta":-5})"));
  ASSERT_FALSE(err);
  EXPECT_EQ(k.length_delta, -5);
  EXPECT_EQ(k.times, -1);
  EXPECT_EQ(k.Describe(), "length_delta=-5");

  auto [r, rerr] = KnobFromJson(nlohmann::ordered_json::parse(R"({"prefix":"/a","redirect":"http://h/x"})"));
  ASSERT_FALSE(rerr);
  EXPECT_EQ(r.status, 302);  // a redirect without a status is a 302
}

TEST(DevserviceRequestLogTest, FiltersAndWaitsForResponsesInFlight) {
  RequestLog log;
  uint64_t a = log.Begin("GET", "/distr/a", "bytes=0-9", "", "");
  uint64_t b = log.Begin("POST", "/api", "", R"({"method":"m"})", "status=500");
  log.SetStatus(a, 206);
  log.Finish(b, 12);
  std::jthread finisher([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    log.Finish(a, 10);
  });
  auto distr = log.List("/distr/", 0, std::chrono::seconds(30));
  ASSERT_EQ(distr.size(), 1u);
  EXPECT_TRUE(distr[0].done);
  EXPECT_EQ(distr[0].status, 206);
  EXPECT_EQ(distr[0].bytes_sent, 10u);
  EXPECT_EQ(distr[0].range, "bytes=0-9");

  auto after = log.List("", a, std::chrono::seconds(0));
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].body, R"({"method":"m"})");
  EXPECT_EQ(after[0].fault, "status=500");

  log.Clear();
  EXPECT_TRUE(log.List("", 0, std::chrono::seconds(0)).empty());
}

TEST(DevserviceRequestLogTest, CutsLargeBodies) {
  RequestLog log;
  log.Begin("POST", "/up", "", std::string(RequestLog::kMaxBody + 5, 'x'), "");
  auto all = log.List("", 0, std::chrono::seconds(0));
  ASSERT_EQ(all.size(), 1u);
  EXPECT_TRUE(all[0].body_cut);
  EXPECT_EQ(all[0].body.size(), RequestLog::kMaxBody);
}

}  // namespace
}  // namespace nubrix::devservice
