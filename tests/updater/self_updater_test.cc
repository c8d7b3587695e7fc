// The three relaunch steps against the reference service's update channel,
// with small shell scripts standing in for the agent's builds: each records
// how it was started, so the hand-over is seen without running an agent.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "devservice/launcher/launcher.h"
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
    WriteBuild(exe_, "old", "5.2.3");
    WriteBuild(dir_ / "next", "next");
    ASSERT_FALSE(svc_->Admin("POST", "/reset").err);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A "build": a script stamped with `version` that records its arguments
  // and the predecessor it was told about in <dir>/ran-<name>.
  void WriteBuild(const fs::path& path, const std::string& name, const std::string& version = "5.2.4") {
    std::ofstream(path) << "#!/bin/sh\n# build " << name << "\n# @(#)nubrix-agent " << version
                        << "\necho \"$@ pred=$NUBRIX_UPDATE_PREDECESSOR\" > '"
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
    o.update_key = [public_key] { return public_key; };
    o.running_version = "5.2.3";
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

// A rebuild of the running version (another digest, the same stamp) is an
// update like any other.
TEST_F(SelfUpdaterTest, ARebuildOfTheSameVersionIsApplied) {
  WriteBuild(dir_ / "next", "next", "5.2.3");
  for (bool signed_build : {false, true}) {
    SCOPED_TRACE(signed_build ? "signed" : "digest only");
    fs::remove(dir_ / "ran-next");
    Json published = Publish(signed_build ? Json{{"sign_key", kPrivateKey}} : Json::object());
    EXPECT_EQ(published["info"]["version"], "5.2.3");
    SelfUpdater updater(MakeOptions(signed_build ? kPublicKey : ""));
    auto [started, err] = updater.UpdateGet({});
    ASSERT_FALSE(err) << err.Text();
    EXPECT_TRUE(started);
    EXPECT_FALSE(WaitRan("next").empty());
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
      // Versions: the file's stamp rules; an older build never runs, signed
      // or not, and a signature vouches for one version only.
      {"an older build, said so", Json{{"file", "old-build"}}, nullptr, "", "update older than the running build",
       "[ERROR] update 5.2.2 is older than the running 5.2.3: refused"},
      {"an older build, signed", Json{{"file", "old-build"}, {"sign_key", kPrivateKey}}, nullptr, kPublicKey,
       "update older than the running build", nullptr},
      {"an older build under a newer version", Json{{"file", "old-build"}, {"version", "5.2.4"}}, nullptr, "",
       "update version mismatch", "[ERROR] update version 5.2.4 does not match its file's 5.2.2"},
      {"an older build, signed as a newer version",
       Json{{"file", "old-build"}, {"version", "5.2.4"}, {"sign_key", kPrivateKey}}, nullptr, kPublicKey,
       "update version mismatch", nullptr},
      {"an older build that names no version", Json{{"file", "old-build"}, {"version", ""}}, nullptr, "",
       "update older than the running build", nullptr},
      {"a build without a stamp", Json{{"file", "unstamped"}}, nullptr, "", "update version unknown: no version stamp",
       "[ERROR] fail read update version: no version stamp"},
      {"a build with two stamps", Json{{"file", "two-stamps"}}, nullptr, "",
       "update version unknown: two version stamps (5.2.4, 5.2.2)", nullptr},
      {"a version that is none", Json{{"version", "5.2.x"}}, nullptr, "", "invalid update version", nullptr},
  };
  WriteBuild(dir_ / "old-build", "next", "5.2.2");
  std::ofstream(dir_ / "unstamped") << "#!/bin/sh\necho no stamp\n";
  std::ofstream(dir_ / "two-stamps") << "#!/bin/sh\n# @(#)nubrix-agent 5.2.4\n# @(#)nubrix-agent 5.2.2\n";
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    ASSERT_FALSE(svc_->Admin("POST", "/reset").err);
    log_.Clear();
    if (!tc.publish.is_null()) {
      Json publish = tc.publish;
      if (publish.contains("file")) publish["file"] = (dir_ / publish["file"].get<std::string>()).string();
      Publish(publish);
    }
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

// A clock whose pauses run a step of the test: the apply step's retry pause
// is where the obstacle that made the copy fail goes away.
class PauseHook : public Clock {
 public:
  explicit PauseHook(std::function<void()> on_pause) : on_pause_(std::move(on_pause)) {}
  TimePoint Now() override { return SystemClock().Now(); }
  bool Sleep(Duration, std::stop_token st) override {
    ++pauses;
    on_pause_();
    return !st.stop_requested();
  }
  int pauses = 0;

 private:
  std::function<void()> on_pause_;
};

// The main executable may still be running when the apply step replaces it
// (a predecessor slow to end): writing into it would fail with ETXTBSY, so
// the step never writes in place, and a copy it cannot make yet (here a
// folder where the new build is staged) is tried again after a pause.
TEST_F(SelfUpdaterTest, ApplyWaitsOutABlockedCopyAndReplacesARunningExecutable) {
  WriteBuild(dir_ / "agent-update", "new");
  const std::string new_build = ReadFile(dir_ / "agent-update");
  fs::copy_file("/bin/sleep", exe_, fs::copy_options::overwrite_existing);
  pid_t running = ::fork();
  ASSERT_GE(running, 0);
  if (running == 0) {
    ::execl(exe_.c_str(), "agent", "30", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Wait until the kernel runs the file: from then on it refuses writers.
  for (int i = 0; i < 500 && fs::read_symlink("/proc/" + std::to_string(running) + "/exe") != exe_; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  int fd = ::open(exe_.c_str(), O_WRONLY);
  const int open_errno = errno;
  if (fd >= 0) ::close(fd);
  EXPECT_EQ(fd, -1);
  EXPECT_EQ(open_errno, ETXTBSY);

  ASSERT_TRUE(fs::create_directory(dir_ / "agent.new"));
  auto clock = std::make_shared<PauseHook>([&] {
    if (fs::exists(dir_ / "agent.new") && fs::is_directory(dir_ / "agent.new")) fs::remove(dir_ / "agent.new");
  });
  Options o = MakeOptions();
  o.executable = (dir_ / "agent-update").string();
  o.own_args = {"-silent", "--update=apply"};
  o.clock = clock;
  SelfUpdater updater(o);
  EXPECT_FALSE(updater.UpdateApply({}));
  EXPECT_EQ(clock->pauses, 1) << "one failed copy, one pause, then success";
  EXPECT_EQ(ReadFile(exe_), new_build);
  EXPECT_EQ(WaitRan("new"), "-silent --update=clear pred=" + std::to_string(::getpid()) + "\n");
  // The program that ran the old file goes on undisturbed.
  EXPECT_EQ(::waitpid(running, nullptr, WNOHANG), 0);
  ::kill(running, SIGKILL);
  ::waitpid(running, nullptr, 0);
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
