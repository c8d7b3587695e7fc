// Patch discovery: follows the chain of patch steps from the installed
// build to the wanted one, fetching each step's description and patch
// manifest from the folder of the build the step starts from.
#pragma once

#include <cstdint>
#include <stop_token>
#include <string>
#include <vector>

#include "net/http_client.h"
#include "pack/patch_format/patch_manifest.h"
#include "base/error.h"

namespace nubrix::pack {

// One step of a chain.
struct PatchEntry {
  PatchDescription Info;
  MetaPatch meta;
};

// Where the files of one game's builds and steps are.
struct PatchLocation {
  std::string baseUrl;  // the download base URL
  std::string osId;
  std::string archId;
  uint16_t pid = 0;

  // "<base>/<pid>/<build>/<name>"
  std::string Url(const std::string& build, const std::string& name) const;
};

// GETs the description of the step that starts at build `id`; status 200
// is decoded (and patchContentUrl set), any other status is "not found".
Error DownloadPatchDescription(net::HttpClient& http, std::stop_token ctx, const PatchLocation& at,
                               const std::string& id, PatchDescription* out);
// GETs and checks (ValidateMetaPatch) the patch manifest of that step.
Error DownloadMetaPatch(net::HttpClient& http, std::stop_token ctx, const PatchLocation& at,
                        const std::string& id, MetaPatch* out, const MetaLimits& limits = {});

// a + b, or UINT64_MAX where the sum would wrap: byte counts of manifests
// from the network add up without turning a huge total into a small one.
inline uint64_t SaturatingAdd(uint64_t a, uint64_t b) {
  uint64_t sum;
  return __builtin_add_overflow(a, b, &sum) ? UINT64_MAX : sum;
}

class PatchFinder {
 public:
  // Longest chain followed before discovery gives up.
  static constexpr size_t kMaxSteps = 256;

  // `limits` bound each patch manifest; the entries and chunks of the
  // whole chain share one budget of `limits.max_entries` and `max_chunks`.
  PatchFinder(std::stop_token ctx, net::HttpClient& http, PatchLocation at, std::string sourceId,
              std::string targetId, MetaLimits limits = {});

  // Fills entries() with the steps from the source build to the target
  // build, in the order they apply. An installed build equal to the wanted
  // one is an empty chain. Fails with the first failed download ("not
  // found" when a build has no step), "patch source does not match" when a
  // description starts from another build than the one it was fetched
  // for, and "patch chain loops" when a build comes back.
  Error findAll();

  const std::vector<PatchEntry>& entries() const { return entries_; }

 private:
  std::stop_token ctx_;
  net::HttpClient& http_;
  PatchLocation at_;
  std::string sourceId_;
  std::string targetId_;
  MetaLimits limits_;
  std::vector<PatchEntry> entries_;
};

}  // namespace nubrix::pack
