// The agent replacing its own executable when the service publishes a new
// build, in three steps that each run in their own process:
//   1. UpdateGet (the running agent, holding the instance mutex): finds a
//      build whose digest differs from its own, downloads it beside itself
//      as "<name>-update", checks it (its digest, the version stamped in
//      it, which must not be older than the running one, and with an
//      update key the signature of that version and digest), starts it
//      with "--update=apply"; the caller then ends.
//   2. UpdateApply (that copy): waits for its predecessor to end, puts its
//      own file in place of the main executable in one atomic step, starts
//      the main executable with "--update=clear"; the caller then ends.
//   3. UpdateClear (the new main executable): waits for the copy to end,
//      deletes it, and the start goes on as usual.
// A crash at any point leaves a main executable that starts: the old build
// or the new one, never a mix.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/build_info.h"
#include "base/clock.h"
#include "base/error.h"
#include "net/http_client.h"
#include "updater/code_signature.h"
#include "updater/signature.h"
#include "updater/update_info.h"

namespace nubrix::updater {

struct Options {
  // Read at every check, so a change of branch or configuration applies to
  // the next one.
  std::function<std::string()> update_url;
  std::function<std::string()> branch;
  std::string os;    // "windows", "linux"
  std::string arch;  // "386", "amd64"
  // The program's own arguments without the program name; passed on to the
  // next step.
  std::vector<std::string> own_args;
  // Empty: the running program's path.
  std::string executable;
  // The branch's update key (hexadecimal Ed25519 public key), read at
  // every check; with one, an update must carry a "sig" of its version and
  // digest. Null or empty: none.
  std::function<std::string()> update_key;
  // Builds older than this are never applied; the same version (a
  // rebuild) is.
  std::string running_version = std::string(build_info::kVersion);
  // The system's own signature check on the downloaded program; the
  // default checks what the build was configured to (code_signature.h).
  std::function<Error(const std::string& path)> verify_code_signature = [](const std::string& path) {
    return VerifyCodeSignature(path);
  };
  net::HttpClient* http = nullptr;  // null: the shared client
  std::shared_ptr<Clock> clock;     // null: the system clock
  // Decoded executables larger than this are refused.
  int64_t max_executable_size = int64_t{512} << 20;
  // How long a relaunched step waits for its predecessor process to end.
  std::chrono::milliseconds predecessor_wait{10000};
};

class SelfUpdater {
 public:
  explicit SelfUpdater(Options opts);

  // nullopt without error: the running build is current.
  Result<std::optional<Info>> GetUpdateInfo(std::stop_token st);
  // True when the next build was started and this process must end so that
  // it can take the instance mutex.
  Result<bool> UpdateGet(std::stop_token st);
  Error UpdateApply(std::stop_token st);
  Error UpdateClear(std::stop_token st);

 private:
  Result<std::string> executable();
  Error checkDownload(const std::string& path, const Info& info);
  // "update older than the running build" when `version` is older than the
  // running one (logged); "invalid update version" when it is no version.
  Error checkVersion(std::string_view version);
  void waitPredecessor(std::stop_token st);
  // Runs `op` up to `attempts` times, 0.5 s apart; the last error, or
  // "canceled" when `st` stops during a pause.
  Error retry(int attempts, std::stop_token st, const std::function<Error()>& op);

  Options opts_;
};

}  // namespace nubrix::updater
