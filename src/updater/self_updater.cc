#include "updater/self_updater.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "base/hex.h"
#include "base/sys_error.h"
#include "base/u8path.h"
#include "base/version_stamp.h"
#include "log/log.h"
#include "platform/executable.h"
#include "platform/relaunch.h"
#include "tools/sha256.h"
#include "updater/executable_download.h"

namespace nubrix::updater {

namespace {

constexpr auto kRetryPause = std::chrono::milliseconds(500);
constexpr int kApplyAttempts = 20;
constexpr int kClearAttempts = 6;
// The information file is a few lines; anything bigger is not one.
constexpr size_t kMaxInfoSize = 64 * 1024;
// Where the apply step writes its copy before renaming it into place.
constexpr char kStagingSuffix[] = ".new";

// Removes `path`; a missing file is no failure.
Error RemoveFile(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove(tools::U8Path(path), ec);
  if (ec) return MakeSysError("remove", path, ec);
  return {};
}

// Writes a copy of `src` to `dst` (made afresh) and makes it durable.
Error CopyExecutable(const std::string& src, const std::string& dst) {
  std::ifstream in(tools::U8Path(src), std::ios::binary);
  if (!in) return Error("open " + src + ": cannot read");
  auto [out, cerr] = platform::CreateExecutableFile(dst);
  if (cerr) return cerr;
  std::vector<char> buf(256 * 1024);
  Error err;
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    auto n = static_cast<size_t>(in.gcount());
    if (n == 0) break;
    if ((err = out.Write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(buf.data()), n)))) break;
  }
  if (!err && in.bad()) err = Error("read " + src + ": failed");
  Error close_err = out.Close();
  if (!err) err = close_err;
  if (!err) err = platform::SyncFile(dst);
  return err;
}

}  // namespace

SelfUpdater::SelfUpdater(Options opts) : opts_(std::move(opts)) {
  if (!opts_.http) opts_.http = &net::GetHttpClient();
  if (!opts_.clock) opts_.clock = SystemClockPtr();
}

Result<std::string> SelfUpdater::executable() {
  if (!opts_.executable.empty()) return opts_.executable;
  return platform::ExecutablePath();
}

Result<std::optional<Info>> SelfUpdater::GetUpdateInfo(std::stop_token st) {
  const std::string url = InfoUrl(opts_.update_url ? opts_.update_url() : "", opts_.branch ? opts_.branch() : "",
                                  opts_.os, opts_.arch, opts_.clock->UnixSeconds());
  log::Debug("Info url: %s", url);
  auto [resp, err] = opts_.http->Get(url, st);
  if (err) return err;
  if (resp.status != 200) return Error("not found");
  auto [body, rerr] = resp.body->ReadAll(kMaxInfoSize);
  if (rerr) return rerr;
  auto [info, derr] = DecodeInfo(body);
  if (derr) return derr;

  auto [exe, eerr] = executable();
  if (eerr) return eerr;
  auto [own, herr] = tools::Sha256file(exe);
  if (herr) return herr;
  auto [want, xerr] = DecodeHex(info.Hash);
  if (xerr) return xerr;
  if (std::equal(own.begin(), own.end(), want.begin(), want.end())) return std::optional<Info>();
  return std::optional<Info>(std::move(info));
}

Error SelfUpdater::checkVersion(std::string_view version) {
  auto order = build_info::CompareVersions(version, opts_.running_version);
  if (!order) {
    log::Error("invalid update version \"%s\"", version);
    return Error("invalid update version");
  }
  if (*order < 0) {
    log::Error("update %s is older than the running %s: refused", version, opts_.running_version);
    return Error("update older than the running build");
  }
  return {};
}

Error SelfUpdater::checkDownload(const std::string& path, const Info& info) {
  auto [got, herr] = tools::Sha256file(path);
  if (herr) {
    log::Error("fail get hash for downloaded file: %v", herr);
    return herr;
  }
  auto [want, xerr] = DecodeHex(info.Hash);
  if (xerr) {
    log::Error("invalid info hash: %v", xerr);
    return xerr;
  }
  if (!std::equal(got.begin(), got.end(), want.begin(), want.end())) {
    log::Error("downloaded file broken hash %x not match %x", got, want);
    return Error("update file broken");
  }
  // The build's own word on its version, not the server's: an older build
  // is never applied, whatever the information file says.
  auto [version, verr] = build_info::ReadVersionStamp(path, opts_.max_executable_size);
  if (verr) {
    log::Error("fail read update version: %v", verr);
    return Error("update version unknown: " + verr.Text());
  }
  if (!info.Version.empty() && info.Version != version) {
    log::Error("update version %s does not match its file's %s", info.Version, version);
    return Error("update version mismatch");
  }
  if (Error err = checkVersion(version)) return err;
  // With a key, nothing runs that the key's owner did not sign for this
  // version and this digest.
  const std::string key = opts_.update_key ? opts_.update_key() : std::string();
  if (!key.empty()) {
    if (Error serr = VerifyUpdateSignature(version, EncodeHex(got), key, info.Sig)) {
      log::Error("fail verify update signature: %v", serr);
      return serr;
    }
  }
  if (opts_.verify_code_signature) {
    if (Error cerr = opts_.verify_code_signature(path)) {
      log::Error("fail verify update code signature: %v", cerr);
      return cerr;
    }
  }
  return {};
}

Result<bool> SelfUpdater::UpdateGet(std::stop_token st) {
  log::Debug("check update");
  auto [info, err] = GetUpdateInfo(st);
  if (err) {
    log::Error("fail check update: %v", err);
    return err;
  }
  auto [exe, eerr] = executable();
  if (eerr) {
    log::Error("fail get temporarily name: %v", eerr);
    return eerr;
  }
  auto [tmp, terr] = TemporaryName(exe, platform::kExecutableSuffix);
  if (!info) {
    log::Debug("already updated");
    // A relaunch cut short (a crash between its steps) leaves the copy
    // behind; nobody else runs it while this process holds the mutex.
    if (!terr && std::filesystem::exists(tools::U8Path(tmp))) {
      if (Error rerr = RemoveFile(tmp)) log::Debug("fail remove temporarily file: %v", rerr);
    }
    return false;
  }
  log::Debug("Update found %v %v", info->Id, info->Hash);
  // An information file that names an older build is refused before its
  // download; the file's own stamp is checked after it in any case.
  if (!info->Version.empty()) {
    if (Error verr = checkVersion(info->Version)) return verr;
  }
  if (terr) {
    log::Error("fail get temporarily name: %v", terr);
    return terr;
  }
  log::Debug("Download to: %v", tmp);
  const std::string url = ExecutableUrl(opts_.update_url ? opts_.update_url() : "", info->Id, opts_.os, opts_.arch);
  if (Error derr = DownloadExecutable(*opts_.http, url, tmp, opts_.max_executable_size, st)) {
    log::Error("fail download: %v", derr);
    return derr;
  }
  if (Error cerr = checkDownload(tmp, *info)) {
    IgnoreError(RemoveFile(tmp), "the check already failed; a leftover is overwritten next time");
    return cerr;
  }
  log::Debug("update downloaded");
  if (st.stop_requested()) {
    // Quitting: the next start checks again.
    IgnoreError(RemoveFile(tmp), "quitting; a leftover is overwritten next time");
    return MakeCancelError();
  }
  if (Error serr = platform::StartSuccessor(tmp, tools::ParentPath(tmp), PassOnArguments(opts_.own_args, "apply"))) {
    log::Error("fail start new: %v", serr);
    IgnoreError(RemoveFile(tmp), "the start already failed; a leftover is overwritten next time");
    return serr;
  }
  log::Debug("updated started, exit required");
  return true;
}

void SelfUpdater::waitPredecessor(std::stop_token st) {
  if (auto pid = platform::PredecessorPid()) {
    if (!platform::WaitProcessGone(*pid, opts_.predecessor_wait, st)) {
      log::Debug("process %d still runs; going on", *pid);
    }
  }
}

Error SelfUpdater::retry(int attempts, std::stop_token st, const std::function<Error()>& op) {
  Error err;
  for (int i = 0; i < attempts; ++i) {
    if (i > 0 && !opts_.clock->Sleep(kRetryPause, st)) return MakeCancelError();
    if (!(err = op())) return {};
  }
  return err;
}

Error SelfUpdater::UpdateApply(std::stop_token st) {
  log::Debug("apply update");
  auto [self, eerr] = executable();
  if (eerr) return eerr;
  auto [main_exe, nerr] = MainName(self, platform::kExecutableSuffix);
  if (nerr) return nerr;
  waitPredecessor(st);
  // Never written in place: the copy goes beside the main executable and
  // is renamed over it, so a crash leaves the old build or the new one.
  const std::string staging = main_exe + kStagingSuffix;
  Error err = retry(kApplyAttempts, st, [&]() -> Error {
    if (Error cerr = CopyExecutable(self, staging)) return cerr;
    return platform::ReplaceFile(staging, main_exe);
  });
  if (err) {
    IgnoreError(RemoveFile(staging), "the old build stays; the next update overwrites the leftover");
    return err;
  }
  if (Error serr = platform::StartSuccessor(main_exe, tools::ParentPath(main_exe), PassOnArguments(opts_.own_args, "clear"))) {
    log::Error("fail start new: %v", serr);
    return serr;
  }
  log::Debug("updated started, exit required");
  return {};
}

Error SelfUpdater::UpdateClear(std::stop_token st) {
  log::Debug("clear update");
  auto [exe, eerr] = executable();
  auto [tmp, terr] = eerr ? Result<std::string>(eerr) : TemporaryName(exe, platform::kExecutableSuffix);
  if (terr) {
    log::Error("fail get temporarily name: %v", terr);
    return terr;
  }
  waitPredecessor(st);
  IgnoreError(RemoveFile(exe + kStagingSuffix), "only left by an apply step that failed");
  // A copy that is already gone is what this step wants.
  Error err = retry(kClearAttempts, st, [&] { return RemoveFile(tmp); });
  if (err) {
    log::Error("fail remove temporarily file: %v", err);
    return err;
  }
  return {};
}

}  // namespace nubrix::updater
