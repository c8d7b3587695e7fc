/*
 * Tests how account links are parsed, which request a second process hands to the instance already
 * running, and how the update modes end. The code under test runs against fakes that append their
 * calls to a vector, and whole vectors are compared, so order and absence count as much as
 * content. Log lines go through one capture shared by the process: the tests that compare them
 * drain it before their first case and again in each case, which keeps lines from leaking from one
 * to the next.
 */
#include "app/instance_handoff.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "log/log.h"

namespace nubrix::app {
namespace {

// Lines logged through the process logger, without the time and run id.
class LogCapture {
 public:
  // Registers the capture with the process logger on the first call, so lines logged earlier are
  // not seen. The object is never deleted, because the callback given to the logger holds its
  // address and nothing here takes that callback back.
  static LogCapture& Get() {
    static LogCapture* c = [] {
      auto* cap = new LogCapture;
      log::Process().Add(std::make_shared<log::WriterLogger>(
          [cap](std::string_view line) {
            std::lock_guard lk(cap->mu_);
            // Cuts at the first bracket, so the level tag that follows keeps its own. A line with
            // no bracket stays whole, as npos + 1 wraps to 0.
            std::string s(line.substr(line.find("]") + 1));  // drop stamp and id
            if (!s.empty() && s.back() == '\n') s.pop_back();
            cap->lines_.push_back(s);
          },
          log::kDebug));
      return cap;
    }();
    return *c;
  }
  std::vector<std::string> Take() {
    std::lock_guard lk(mu_);
    // Leaves the vector empty, so a call returns just the lines logged since the previous one.
    return std::exchange(lines_, {});
  }

 private:
  std::mutex mu_;  // guards lines_
  std::vector<std::string> lines_;
};

class RecordingMessenger : public InstanceMessenger {
 public:
  void RequestActivateMainWindow() override { posts.push_back("activate"); }
  void RequestLaunchGame(uint16_t pid) override { posts.push_back("launch " + std::to_string(pid)); }
  void RequestDownloadGame(uint16_t pid) override { posts.push_back("download " + std::to_string(pid)); }
  Error RequestLinkAccount(uint32_t uid, const std::array<uint8_t, 32>& token) override {
    // A refused link returns before it is recorded, so posts stays empty for that case.
    if (link_err) return link_err;
    // Keeps the first and last token bytes in decimal: kHex64 begins with 00 and ends with Ff,
    // which gives "0..255".
    posts.push_back("link " + std::to_string(uid) + " " + std::to_string(token[0]) + ".." +
                    std::to_string(token[31]));
    return {};
  }
  std::vector<std::string> posts;
  Error link_err;  // what RequestLinkAccount fails with, if anything
};

// 2 + 60 + 2 = 64 digits, or 32 bytes: 0x00, thirty times 0xaa, then 0xff. The ending "Ff" mixes
// cases to show that both are accepted.
const std::string kHex64 = "00" + std::string(60, 'a') + "Ff";

TEST(LinkUri, OnlyExactLinksParse) {
  auto ok = ParseLinkUri("nubrix:link:42:" + kHex64);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->uid, 42u);
  EXPECT_EQ(ok->token[0], 0x00);
  EXPECT_EQ(ok->token[1], 0xaa);
  EXPECT_EQ(ok->token[31], 0xff);
  // The largest 32-bit uid still parses; the list below refuses the next number up.
  EXPECT_EQ(ParseLinkUri("nubrix:link:4294967295:" + kHex64)->uid, 4294967295u);

  // The "zz" entry has the full 64 characters, so a length check alone would let it through. The
  // last entry is wrapped in std::string because the list must deduce a single element type.
  for (const std::string& bad : {
           "nubrix:link:42:" + kHex64.substr(2),      // 62 digits
           "Nubrix:link:42:" + kHex64,                // capitalised scheme
           "nubrix:link:42:" + kHex64 + ":x",         // fifth part
           "nubrix:Link:42:" + kHex64,
           "nubrix:link:4294967296:" + kHex64,        // uid beyond 32 bits
           "nubrix:link:-1:" + kHex64,
           "nubrix:link:+1:" + kHex64,
           "nubrix:link::" + kHex64,
           "nubrix:link:0x10:" + kHex64,
           "nubrix:link:42:" + kHex64.substr(2) + "zz",  // not hexadecimal
           std::string("nubrix:link:42"),
       }) {
    EXPECT_FALSE(ParseLinkUri(bad)) << bad;
  }
}

// The order is link, launch, download, then opening the window. A link that fails to parse or to
// be handed over still ends the matter, even with a launch pid given. The silent flag holds back
// the window request but not a download.
TEST(NotifyRunningInstance, PostsAtMostOneRequestByPriority) {
  LogCapture::Get().Take();
  struct Case {
    const char* name;
    CommandLine flags;
    std::vector<std::string> posts;
    std::vector<std::string> log;
    Error link_err = {};
  };
  auto flags = [](std::string uri, uint16_t launch, uint16_t download, bool silent) {
    CommandLine c;
    c.uri = std::move(uri);
    c.launch_game = launch;
    c.download_game = download;
    c.silent = silent;
    return c;
  };
  const std::string detected = "[DEBUG] Another instance detected, send info";
  const Case cases[] = {
      {"link", flags("nubrix:link:42:" + kHex64, 7, 9, false), {"link 42 0..255"},
       {detected, "[DEBUG] Send link request for 42"}},
      {"link that cannot be handed over is logged", flags("nubrix:link:42:" + kHex64, 7, 9, false), {},
       {detected, "[DEBUG] Send link request for 42", "[ERROR] Fail send link request: mlock: out of memory"},
       Error("mlock: out of memory")},
      {"bad link sends nothing else", flags("nubrix:link:42:" + kHex64.substr(2), 7, 0, false), {}, {detected}},
      {"launch before download", flags("", 7, 9, false), {"launch 7"}, {detected, "[DEBUG] Send launch request 7"}},
      {"download", flags("", 0, 9, true), {"download 9"}, {detected, "[DEBUG] Send download request 9"}},
      {"open ui", flags("", 0, 0, false), {"activate"}, {detected, "[DEBUG] Send open UI request"}},
      {"silent", flags("", 0, 0, true), {}, {detected}},
  };
  for (const Case& tc : cases) {
    RecordingMessenger m;
    m.link_err = tc.link_err;
    notifyRunningInstance(tc.flags, m);
    EXPECT_EQ(m.posts, tc.posts) << tc.name;
    EXPECT_EQ(LogCapture::Get().Take(), tc.log) << tc.name;
  }
}

// An empty mode behaves as "check". These two and "off" wait 1000 ms for the mutex, "apply" and
// "clear" 10000 ms. When it stays busy the running instance is notified, except for "apply", which
// ends with code 1. An unknown mode ends with code 2 before the mutex is tried.
TEST(UpdateModes, TableOfModes) {
  LogCapture::Get().Take();
  struct Case {
    const char* mode;
    bool mutex_free;
    Result<bool> update_get;
    Error step_err;  // of apply / clear
    // What happened, in order.
    std::vector<std::string> calls;
    bool go_on;
    int code;
    std::vector<std::string> log;
  };
  const Error boom("boom");
  const Case cases[] = {
      {"check", true, Result<bool>(false), {}, {"acquire 1000", "get"}, true, 0, {}},
      {"", true, Result<bool>(true), {}, {"acquire 1000", "get"}, false, 0, {"[INFO] Exit"}},
      {"check", true, Result<bool>(boom), {}, {"acquire 1000", "get"}, true, 0, {}},
      {"check", false, Result<bool>(false), {}, {"acquire 1000", "notify"}, false, 0, {}},
      {"off", true, {}, {}, {"acquire 1000"}, true, 0, {"[DEBUG] Update skipped"}},
      {"off", false, {}, {}, {"acquire 1000", "notify"}, false, 0, {}},
      {"apply", true, {}, {}, {"acquire 10000", "apply"}, false, 0, {}},
      {"apply", true, {}, boom, {"acquire 10000", "apply"}, false, 1, {"[ERROR] Fail apply update: boom"}},
      {"apply", false, {}, {}, {"acquire 10000"}, false, 1, {"[ERROR] Unable obtain mutex: timeout"}},
      {"clear", true, {}, {}, {"acquire 10000", "clear"}, true, 0, {}},
      {"clear", true, {}, boom, {"acquire 10000", "clear"}, false, 1, {"[ERROR] Fail clear update: boom"}},
      {"clear", false, {}, {}, {"acquire 10000", "notify"}, false, 0, {}},
      {"nightly", false, {}, {}, {}, false, 2, {"[ERROR] Unknown update mode \"nightly\""}},
  };
  for (const Case& tc : cases) {
    std::vector<std::string> calls;
    UpdateModeActions a{
        .acquire_mutex =
            [&](std::chrono::milliseconds t) {
              calls.push_back("acquire " + std::to_string(t.count()));
              // An empty Error means the mutex was obtained.
              return tc.mutex_free ? Error() : Error("timeout");
            },
        .notify_running_instance = [&] { calls.push_back("notify"); },
        .update_get =
            [&] {
              calls.push_back("get");
              return tc.update_get;
            },
        .update_apply =
            [&] {
              calls.push_back("apply");
              return tc.step_err;
            },
        .update_clear =
            [&] {
              calls.push_back("clear");
              return tc.step_err;
            },
    };
    std::string label = std::string("mode '") + tc.mode + "' mutex_free=" + (tc.mutex_free ? "1" : "0");
    UpdateModeOutcome out = RunUpdateMode(tc.mode, a);
    EXPECT_EQ(calls, tc.calls) << label;
    EXPECT_EQ(out.go_on, tc.go_on) << label;
    // The exit code has meaning just when the process is to end, so rows that go on do not check
    // theirs.
    if (!out.go_on) {
      EXPECT_EQ(out.exit_code, tc.code) << label;
    }
    EXPECT_EQ(LogCapture::Get().Take(), tc.log) << label;
  }
}

}  // namespace
}  // namespace nubrix::app
