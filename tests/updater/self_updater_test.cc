// The three relaunch steps against the reference service's update channel,
// with small shell scripts standing in for the agent's builds: each records
// how it was started, so the hand-over is seen without running an agent.
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "devservice/launcher.h"
#include "log_capture.h"
#include "net/http_client.h"
#include "net_test_util.h"
#include "updater/self_updater.h"

namespace nubrix::updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;

// RFC 8032's first test key; the second key stands for anyone else.
constexpr char kPrivateKey[] = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
constexpr char kPublicKey[] = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
constexpr char kOtherPrivateKey[] = "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb";

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class SelfUpdaterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    svc_ = new devservice::Launcher;
    ASSERT_FALSE(svc_->Start(NUBRIX_DEVSERVICE_BINARY, {}));
    setenv("SSL_CERT_FILE", svc_->ca_file().c_str(), 1);
    setenv("SSL_CERT_DIR", fs::path(svc_->ca_file()).parent_path().c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete svc_;
    svc_ = nullptr;
  }

  void SetUp() override {
    char tmpl[] = "/tmp/nbx-upd-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    http_ = net::testing::LoopbackClient();
    exe_ = dir_ / "agent";
    WriteBuild(exe_, "old");
    WriteBuild(dir_ / "next", "next");
    ASSERT_FALSE(svc_->Admin("POST", "/reset").err);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A "build": a script that records its arguments and the predecessor it
  // was told about in <dir>/ran-<name>.
  void WriteBuild(const fs::path& path, const std::string& name) {
    std::ofstream(path) << "#!/bin/sh\n# build " << name << "\necho \"$@ pred=$NUBRIX_UPDATE_PREDECESSOR\" > '"
                        << (dir_ / ("ran-" + name)).string() << ".tmp' && mv '" << (dir_ / ("ran-" + name)).string()
                        << ".tmp' '" << (dir_ / ("ran-" + name)).string() << "'\n";
    fs::permissions(path, fs::perms::owner_all);
  }

  // What the build `name` was started with; "" when it did not run.
  std::string WaitRan(const std::string& name) {
    for (int i = 0; i < 1000; ++i) {
      if (fs::exists(dir_ / ("ran-" + name))) return ReadFile(dir_ / ("ran-" + name));
      std::this_thread::sleep_for(10ms);
    }
    return "";
  }

  Json Publish(const Json& extra) {
    Json body = {{"branch", "t"}, {"id", "b2"}, {"file", (dir_ / "next").string()}};
    body.update(extra);
    auto [reply, err] = svc_->Admin("POST", "/update", body.dump());
    EXPECT_FALSE(err);
    Json j = Json::parse(reply.body, nullptr, false);
    EXPECT_EQ(j["ok"], true) << reply.body;
    return j;
  }

  Options MakeOptions(const std::string& public_key = "") {
    Options o;
    o.update_url = [] { return svc_->BaseUrl() + "/update"; };
    o.branch = [] { return std::string("t"); };
    o.os = "linux";
    o.arch = "amd64";
    o.own_args = {"-silent", "--update=check"};
    o.executable = exe_.string();
    o.public_key = public_key;
    o.http = http_.get();
    return o;
  }

  static devservice::Launcher* svc_;
  fs::path dir_, exe_;
  std::unique_ptr<net::HttpClient> http_;
  net::testing::LogCapture log_;
};

devservice::Launcher* SelfUpdaterTest::svc_ = nullptr;

TEST_F(SelfUpdaterTest, NewBuildIsFetchedCheckedAndStartedWithApply) {
  for (bool signed_build : {false, true}) {
    SCOPED_TRACE(signed_build ? "signed" : "digest only");
    fs::remove(dir_ / "ran-next");
    Publish(signed_build ? Json{{"sign_key", kPrivateKey}} : Json::object());
    SelfUpdater updater(MakeOptions(signed_build ? kPublicKey : ""));
    auto [started, err] = updater.UpdateGet({});
    ASSERT_FALSE(err) << err.Text();
    EXPECT_TRUE(started);
    EXPECT_EQ(ReadFile(dir_ / "agent-update"), ReadFile(dir_ / "next"));
    EXPECT_EQ(WaitRan("next"), "-silent --update=apply pred=" + std::to_string(::getpid()) + "\n");
    EXPECT_EQ(ReadFile(exe_).find("build old") != std::string::npos, true) << "the main executable is not touched";
    EXPECT_TRUE(log_.Contains("[DEBUG] update downloaded"));
    EXPECT_TRUE(log_.Contains("[DEBUG] updated started, exit required"));
  }
}

TEST_F(SelfUpdaterTest, CurrentBuildIsNotFetchedAndAStaleCopyIsRemoved) {
  ASSERT_FALSE(svc_->Admin("POST", "/update", Json{{"branch", "t"}, {"id", "b1"}, {"file", exe_.string()}}.dump()).err);
  WriteBuild(dir_ / "agent-update", "stale");  // left by a relaunch cut short
  SelfUpdater updater(MakeOptions());
  auto [started, err] = updater.UpdateGet({});
  ASSERT_FALSE(err) << err.Text();
  EXPECT_FALSE(started);
  EXPECT_TRUE(log_.Contains("[DEBUG] already updated"));
  EXPECT_FALSE(fs::exists(dir_ / "agent-update"));
  auto [reply, lerr] = svc_->Admin("GET", "/log?prefix=/update/b1/");
  EXPECT_TRUE(Json::parse(reply.body)["requests"].empty()) << "nothing downloaded";
}

// Every refused or failed update leaves the running build alone, starts
// nothing and leaves no copy behind.
TEST_F(SelfUpdaterTest, RefusedUpdatesLeaveTheRunningBuildAlone) {
  struct Case {
    const char* name;
    Json publish;  // null: nothing published
    const char* knob;
    std::string public_key;
    std::string want_error;  // "" for any error
    const char* want_log;
  };
  const std::string zeros(64, '0');
  const Case cases[] = {
      {"no information file", nullptr, nullptr, "", "not found", "[ERROR] fail check update: not found"},
      {"broken digest", Json{{"hash", zeros}}, nullptr, "", "update file broken", nullptr},
      {"digest not hexadecimal", Json{{"hash", "xyz"}}, nullptr, "", "encoding/hex: odd length hex string",
       "[ERROR] fail check update: encoding/hex: odd length hex string"},
      {"cut download", Json::object(), R"({"prefix":"/update/b2/","close_after":20})", "", "", nullptr},
      {"server error on the download", Json::object(), R"({"prefix":"/update/b2/","status":500})", "",
       "fail download", "[ERROR] fail download: fail download"},
      {"signature missing", Json::object(), nullptr, kPublicKey, "update signature missing",
       "[ERROR] fail verify update signature: update signature missing"},
      {"signed by someone else", Json{{"sign_key", kOtherPrivateKey}}, nullptr, kPublicKey,
       "update signature invalid", nullptr},
      {"signature of another file", Json{{"sig", std::string(128, 'a')}}, nullptr, kPublicKey,
       "update signature invalid", nullptr},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    ASSERT_FALSE(svc_->Admin("POST", "/reset").err);
    log_.Clear();
    if (!tc.publish.is_null()) Publish(tc.publish);
    if (tc.knob) {
      ASSERT_FALSE(svc_->Admin("POST", "/knobs", tc.knob).err);
    }
    SelfUpdater updater(MakeOptions(tc.public_key));
    auto [started, err] = updater.UpdateGet({});
    EXPECT_FALSE(started);
    ASSERT_TRUE(err);
    if (!tc.want_error.empty()) {
      EXPECT_EQ(err.Text(), tc.want_error);
    }
    if (tc.want_log) {
      EXPECT_TRUE(log_.Contains(tc.want_log)) << ::testing::PrintToString(log_.Lines());
    }
    EXPECT_FALSE(fs::exists(dir_ / "agent-update"));
    EXPECT_NE(ReadFile(exe_).find("build old"), std::string::npos);
  }
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(fs::exists(dir_ / "ran-next")) << "nothing was started";
}

// The system's own signature check (Authenticode on Windows) sees the
// whole downloaded copy after the digest; its refusal is the update's.
TEST_F(SelfUpdaterTest, SystemSignatureRefusalLeavesTheRunningBuildAlone) {
  Publish(Json::object());
  Options opts = MakeOptions();
  std::string checked;
  opts.verify_code_signature = [&](const std::string& path) {
    checked = ReadFile(path);
    return Error("update signed by another certificate");
  };
  SelfUpdater updater(std::move(opts));
  auto [started, err] = updater.UpdateGet({});
  EXPECT_FALSE(started);
  EXPECT_EQ(err.Text(), "update signed by another certificate");
  EXPECT_EQ(checked, ReadFile(dir_ / "next"));
  EXPECT_TRUE(log_.Contains("[ERROR] fail verify update code signature: update signed by another certificate"));
  EXPECT_FALSE(fs::exists(dir_ / "agent-update"));
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(fs::exists(dir_ / "ran-next")) << "nothing was started";
}

TEST_F(SelfUpdaterTest, BrokenDigestIsLoggedWithBothDigests) {
  auto published = Publish({{"hash", std::string(64, 'f')}});
  SelfUpdater updater(MakeOptions());
  EXPECT_EQ(updater.UpdateGet({}).err.Text(), "update file broken");
  bool found = false;
  for (const auto& l : log_.Lines()) {
    found |= l.starts_with("[ERROR] downloaded file broken hash ") && l.ends_with(" not match " + std::string(64, 'f'));
  }
  EXPECT_TRUE(found) << ::testing::PrintToString(log_.Lines());
}

TEST_F(SelfUpdaterTest, QuitDuringTheDownloadEndsItAndLeavesNoCopy) {
  Publish(Json::object());
  ASSERT_FALSE(svc_->Admin("POST", "/knobs", R"({"prefix":"/update/b2/","trickle_ms":200,"trickle_after":100})").err);
  SelfUpdater updater(MakeOptions());
  std::stop_source stop;
  Result<bool> result;
  std::thread t([&] { result = updater.UpdateGet(stop.get_token()); });
  // Wait until the download has begun, then quit.
  for (int i = 0; i < 1000 && !fs::exists(dir_ / "agent-update"); ++i) std::this_thread::sleep_for(10ms);
  stop.request_stop();
  t.join();
  EXPECT_TRUE(result.err.Is<CancelError>()) << result.err.Text();
  EXPECT_FALSE(fs::exists(dir_ / "agent-update"));
}

TEST_F(SelfUpdaterTest, ApplyReplacesTheMainExecutableAndStartsItWithClear) {
  WriteBuild(dir_ / "agent-update", "new");
  WriteBuild(exe_, "main");
  std::string new_build = ReadFile(dir_ / "agent-update");
  Options o = MakeOptions();
  o.executable = (dir_ / "agent-update").string();
  o.own_args = {"-silent", "--update=apply"};
  SelfUpdater updater(o);
  ASSERT_FALSE(updater.UpdateApply({}));
  EXPECT_EQ(ReadFile(exe_), new_build);
  EXPECT_NE(fs::status(exe_).permissions() & fs::perms::owner_exec, fs::perms::none);
  // The replaced file records as "new": it is the copy of agent-update.
  EXPECT_EQ(WaitRan("new"), "-silent --update=clear pred=" + std::to_string(::getpid()) + "\n");
  EXPECT_FALSE(fs::exists(dir_ / "agent.new"));
}

TEST_F(SelfUpdaterTest, ApplyFromAFileNotNamedLikeACopyChangesNothing) {
  std::string before = ReadFile(exe_);
  SelfUpdater updater(MakeOptions());  // runs as "agent"
  EXPECT_EQ(updater.UpdateApply({}).Text(), "invalid name");
  EXPECT_EQ(ReadFile(exe_), before);
  EXPECT_FALSE(fs::exists(dir_ / "agent.new"));
}

TEST_F(SelfUpdaterTest, ClearRemovesTheCopyAndALeftoverStagingFile) {
  for (bool copy_present : {true, false}) {
    SCOPED_TRACE(copy_present ? "copy present" : "copy already gone");
    if (copy_present) WriteBuild(dir_ / "agent-update", "new");
    WriteBuild(dir_ / "agent.new", "half");
    SelfUpdater updater(MakeOptions());
    EXPECT_FALSE(updater.UpdateClear({}));
    EXPECT_FALSE(fs::exists(dir_ / "agent-update"));
    EXPECT_FALSE(fs::exists(dir_ / "agent.new"));
    EXPECT_TRUE(log_.Contains("[DEBUG] clear update"));
  }
}

}  // namespace
}  // namespace nubrix::updater
