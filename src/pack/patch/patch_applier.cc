#include "pack/patch/patch_applier.h"

#include <algorithm>
#include <filesystem>
#include <map>

#include "base/sys_error.h"
#include "log/log.h"
#include "pack/content/content_downloader.h"
#include "pack/content/content_file.h"
#include "platform/fs/safe_dir.h"
#include "pack/content/content_verify.h"
#include "pack/patch/patch_fs.h"
#include "base/gofmt.h"
#include "base/u8path.h"

namespace nubrix::pack {

PatchApplierWeb::PatchApplierWeb(std::stop_token ctx, ProgressReceiver* progress, net::HttpClient& http,
                                 PatchLocation at, const MetaPatch& patchMeta, std::string patchUrl,
                                 std::string installDir, std::string id, PatchOptions options)
    : ctx_(ctx),
      progress_(progress),
      http_(http),
      at_(std::move(at)),
      patchMeta_(patchMeta),
      patchUrl_(std::move(patchUrl)),
      installDir_(std::move(installDir)),
      id_(std::move(id)),
      options_(std::move(options)) {
  options_.pipeline.second_chance = true;
  if (progress_) {
    const uint64_t total = patchMeta_.Info.TargetSize;
    progress_->SetCalculator([total](const Progress& p) -> float {
      // A step that only removes files is done as soon as it starts.
      if (total == 0) return 1.0f;
      return static_cast<float>(p.WrittenBytes) / static_cast<float>(total);
    });
  }
}

namespace {

// Like a patch's temporary file, it never outlives the step (and a step
// cut short by a kill leaves it to the next task on the game).
constexpr const char* kStagingFolder = kRecoverStaging;

Meta MetaOf(const MetaEntries& entries) {
  Meta meta;
  meta.Entries = entries;
  for (const MetaEntry& e : entries) meta.Info.SizeUncompressed += e.SizeUncompressed;
  return meta;
}

// An empty folder at `path` (the staging folder below `root`): whatever
// was there (a stale staging folder, a planted link) goes first; links are
// removed, never followed.
Error FreshFolder(const platform::SafeDir& root, const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(tools::U8Path(path), ec);
  if (ec) return MakeSysError("remove", path, ec);
  return root.MakeDirs(kStagingFolder).err;
}

}  // namespace

Error PatchApplierWeb::decompressNewFiles(const std::string& contentsUrl, const MetaEntries& entries) {
  return DecompressFiles(ctx_, http_, progress_, MetaOf(entries), installDir_, contentsUrl, options_.pipeline);
}

Error PatchApplierWeb::recoverFiles(const std::vector<const MetaPatchEntry*>& unpatched) {
  Meta build;
  std::string meta_url = at_.Url(id_, Sprintf("%s-%s.%s", at_.osId, at_.archId, "meta"));
  if (Error err = DownloadValidMeta(http_, ctx_, meta_url, &build, options_.meta_limits)) return err;
  std::map<std::string, const MetaEntry*> by_path;
  for (const MetaEntry& e : build.Entries) by_path.emplace(e.GetPath(), &e);
  MetaEntries picked;
  for (const MetaPatchEntry* u : unpatched) {
    auto it = by_path.find(u->GetPath());
    if (it == by_path.end()) return Error("fail patch");
    picked.push_back(*it->second);
  }
  SortMetaEntries(picked);
  for (const MetaEntry& e : picked) {
    if (e.Chunks.empty()) {
      log::Debug("Offset: - %s", e.Path);
    } else {
      log::Debug("Offset: %v %s", e.Chunks.front().PackOffset, e.Path);
    }
  }
  // The files come into a staging folder inside the install folder and
  // each replaces its destination only once it is complete, so that an
  // interrupted recovery never leaves a half-written game file.
  auto [root, rerr] = platform::SafeDir::Open(installDir_);
  if (rerr) return rerr;
  const std::string staging = root.Describe(kStagingFolder);
  if (Error err = FreshFolder(root, staging)) return err;
  Error err = DecompressFiles(ctx_, http_, progress_, MetaOf(picked), staging,
                              at_.Url(id_, Sprintf("%s-%s.%s", at_.osId, at_.archId, "contents")), options_.pipeline);
  if (!err || !err.Is<CancelError>()) {
    for (const MetaEntry& e : picked) {
      const std::string staged = std::string(kStagingFolder) + "/" + e.Path;
      VerifyResult v = VerifyFile(root, staged, e.Chunks, nullptr, ctx_);
      if (v.err || v.index != e.Chunks.size()) continue;
      std::string parent = tools::GenericPathString(tools::U8Path(e.Path).parent_path());
      Error moved;
      if (!parent.empty()) moved = root.MakeDirs(parent).err;
      if (!moved) moved = root.Rename(staged, e.Path);
      if (moved) {
        if (!err) err = moved;
        continue;
      }
      IgnoreError(root.SetTimes(e.Path, e.Time), "file times only speed up the next check");
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(tools::U8Path(staging), ec);
  return err;
}

void PatchApplierWeb::removeFiles() {
  auto [root, err] = platform::SafeDir::Open(installDir_);
  if (err) {
    log::Debug("Not removed: %v", err);
    return;
  }
  // Through the folder handle: a link named by an entry is removed itself,
  // a link on the way is never followed, nothing outside is touched.
  for (const MetaPatchRemove& r : patchMeta_.RemoveEntries) {
    if (Error rerr = root.Remove(r.Path)) log::Debug("Not removed: %v", rerr);
  }
}

Error PatchApplierWeb::Patch() {
  const MetaPatchInfo& info = patchMeta_.Info;
  log::Debug("New files: %v", patchMeta_.NewEntries.size());
  log::Debug("Patches: %v", patchMeta_.PatchEntries.size());
  log::Debug("Source size: %v", info.SourceSize);
  log::Debug("Target size: %v", info.TargetSize);
  log::Debug("Diff size: %v", info.DiffSize);
  log::Debug("Remove files: %v", patchMeta_.RemoveEntries.size());

  std::vector<const MetaPatchEntry*> unpatched;
  if (!patchMeta_.PatchEntries.empty()) {
    PatchFilesResult r = applyPatchFiles(patchUrl_);
    if (r.err) return r.err;
    unpatched = std::move(r.unpatched);
  }
  if (!patchMeta_.NewEntries.empty()) {
    if (Error err = decompressNewFiles(patchUrl_, patchMeta_.NewEntries)) return err;
  }
  if (!unpatched.empty()) {
    if (Error err = recoverFiles(unpatched)) return err;
  }
  if (ctx_.stop_requested()) return MakeCancelError();
  removeFiles();
  return {};
}

uint64_t SpaceNeeded(const std::vector<PatchEntry>& steps) {
  uint64_t added = 0;
  uint64_t largest = 0;
  for (const PatchEntry& s : steps) {
    for (const MetaEntry& e : s.meta.NewEntries) added = SaturatingAdd(added, e.SizeUncompressed);
    for (const MetaPatchEntry& e : s.meta.PatchEntries) largest = std::max(largest, e.TargetSize);
  }
  return SaturatingAdd(added, largest);
}

}  // namespace nubrix::pack
