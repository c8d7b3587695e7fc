// The remove worker: deletes the files a game's manifest lists, its
// descriptor and configuration, then the folders they leave empty. In a
// folder the agent did not make for the game (found by discovery, or made
// by the player) a listed file is deleted only while its size and hashes
// are still the build's: whatever else carries a listed name stays. Every
// deletion goes through a handle of the install folder, one element at a
// time, so nothing outside it is deleted, even through a link planted (or
// swapped in) meanwhile. Its network calls give way to the task's
// cancellation; once the deletions have begun they run to their end (a
// half-removed game is worse than a removed one).
#include <algorithm>
#include <filesystem>
#include <vector>

#include "distribution/leftovers.h"
#include "distribution/worker.h"
#include "game/descriptor/descriptor.h"
#include "log/log.h"
#include "pack/content/content_downloader.h"
#include "pack/content/content_file.h"
#include "pack/content/content_match.h"
#include "base/gofmt.h"
#include "base/u8path.h"

namespace nubrix::distribution {
namespace {

constexpr int kMaxFolderDepth = 20;
// A descriptor is a few hundred bytes; anything far larger is not one.
constexpr size_t kMaxDescriptorBytes = 1 << 20;

Result<game::DistributiveConfig> LoadDescriptor(const pack::SafeDir& root) {
  auto [f, err] = root.OpenRead(game::kInfoFileName);
  if (err) return err;
  std::string text;
  std::vector<uint8_t> buf(16 << 10);
  for (;;) {
    auto [n, rerr] = f.Read(buf);
    if (rerr) return rerr;
    if (n == 0) break;
    text.append(reinterpret_cast<const char*>(buf.data()), n);
    if (text.size() > kMaxDescriptorBytes) return Error(root.Describe(game::kInfoFileName) + ": too large");
  }
  return game::ParseDistributionConfig(text);
}

// The folders of `rel`, innermost first, at most kMaxFolderDepth of them.
void AddParents(const std::string& rel, std::vector<std::string>* folders) {
  std::string p = rel;
  for (int depth = 0; depth < kMaxFolderDepth; ++depth) {
    size_t slash = p.find_last_of("/\\");
    if (slash == std::string::npos || slash == 0) return;
    p.resize(slash);
    folders->push_back(p);
  }
}

class RemoveWorker : public Worker {
 public:
  explicit RemoveWorker(Environment env) : env_(std::move(env)) {}

  void execute(std::stop_token ctx, const Subject& subject, const NotifyFn& notify, const DoneFn& done) override {
    Error err = Remove(ctx, subject, notify);
    if (err) log::Error("Remove error: %v", err);
    done(err);
  }

 private:
  std::string MetaName() const { return Sprintf("%s-%s.%s", env_.os_id, env_.arch_id, "meta"); }

  Error FindMeta(std::stop_token ctx, const game::DistributiveConfig& local, pack::Meta* meta) {
    const std::string base = env_.download_base_url();
    if (!local.install.id.empty()) {
      std::string url = Sprintf("%s/%d/%s/%s", base, local.pid, local.install.id, MetaName());
      Error err = pack::DownloadValidMeta(*env_.http, ctx, url, meta, env_.meta_limits);
      if (!err) return {};
      if (ctx.stop_requested()) return MakeCancelError();
    }
    std::string desc_url = Sprintf("%s/%d/%s/%s?r=%d", base, local.pid, env_.branch(),
                                   Sprintf("%s-%s.json", env_.os_id, env_.arch_id),
                                   env_.clock->UnixSeconds());
    auto [current, err] = game::DownloadDistributionConfig(*env_.http, desc_url, ctx);
    if (err) return ctx.stop_requested() ? MakeCancelError() : err;
    std::string url = Sprintf("%s/%d/%s/%s", base, current.pid, current.install.id, MetaName());
    Error merr = pack::DownloadValidMeta(*env_.http, ctx, url, meta, env_.meta_limits);
    if (merr && ctx.stop_requested()) return MakeCancelError();
    return merr;
  }

  // The manifest of the build the service's descriptor names, when it is
  // not the one the folder records.
  bool FindCurrentMeta(std::stop_token ctx, const game::DistributiveConfig& local, pack::Meta* meta) {
    const std::string base = env_.download_base_url();
    std::string desc_url = Sprintf("%s/%d/%s/%s?r=%d", base, local.pid, env_.branch(),
                                   Sprintf("%s-%s.json", env_.os_id, env_.arch_id), env_.clock->UnixSeconds());
    auto [current, err] = game::DownloadDistributionConfig(*env_.http, desc_url, ctx);
    if (err || current.pid != local.pid || current.install.id.empty() || current.install.id == local.install.id) {
      return false;
    }
    std::string url = Sprintf("%s/%d/%s/%s", base, current.pid, current.install.id, MetaName());
    return !pack::DownloadValidMeta(*env_.http, ctx, url, meta, env_.meta_limits);
  }

  Error Remove(std::stop_token ctx, const Subject& subject, const NotifyFn& notify) {
    auto [root, oerr] = pack::SafeDir::Open(subject.Location);
    if (oerr) return oerr;
    auto [local, err] = LoadDescriptor(root);
    if (err) return err;
    if (local.pid != subject.Pid) return Error("pid not match");
    pack::Meta meta;
    if (Error merr = FindMeta(ctx, local, &meta)) return merr;
    // An update killed midway leaves its temporary files and the files its
    // step had added so far: those of the build the service names now, if
    // that is another one and they are still exactly as it made them.
    RemoveAgentLeftovers(root, meta.Entries);
    pack::Meta current;
    if (FindCurrentMeta(ctx, local, &current)) RemoveFilesOfOtherBuild(root, current.Entries, meta.Entries, ctx);

    // Paths below the install folder (the manifest passed validation, so
    // none climbs out); the handle keeps every removal inside it.
    const bool own_folder = env_.created_for_game && env_.created_for_game(subject.Pid, subject.Location);
    std::vector<std::string> paths;
    for (const pack::MetaEntry& e : meta.Entries) {
      if (!own_folder) {
        if (Error why = pack::MatchEntry(root, e)) {
          if (!IsNotFound(why)) log::Info("Keep %s, not the game's file: %v", root.Describe(e.Path), why);
          continue;
        }
      }
      paths.push_back(e.Path);
    }
    paths.push_back(game::kInfoFileName);
    paths.push_back("nbrx-cfg/cfg.json");
    paths.push_back("nbrx-cfg/config.json");
    std::vector<std::string> folders;
    for (const pack::MetaEntry& e : meta.Entries) AddParents(e.Path, &folders);
    for (std::string& f : folders) std::replace(f.begin(), f.end(), '\\', '/');
    std::sort(folders.begin(), folders.end(), std::greater<>());
    folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
    paths.insert(paths.end(), folders.begin(), folders.end());
    paths.push_back("nbrx-cfg");  // made by the agent; removed only when empty

    const int64_t start = env_.clock->UnixSeconds();
    int64_t last = start;
    size_t removed = 0;
    const size_t total = paths.size();
    for (const std::string& p : paths) {
      // Failures are left alone: what stays keeps its folder.
      if (!root.Remove(p)) ++removed;
      int64_t now = env_.clock->UnixSeconds();
      if (now - last > 2) {
        last = now;
        Status s;
        s.Progress = static_cast<float>(removed) / static_cast<float>(total);
        if (removed > 0) {
          s.ETA = static_cast<int>(static_cast<double>(now - start) / static_cast<double>(removed) *
                                   static_cast<double>(total - removed));
        }
        notify(s);
      }
    }
    // The install folder itself, only when empty; a link in its place is
    // removed as a link, never followed.
    root = pack::SafeDir();
    std::error_code ec;
    std::filesystem::remove(tools::U8Path(subject.Location), ec);
    return {};
  }

  Environment env_;
};

}  // namespace

std::shared_ptr<Worker> NewRemoveWorker(const Environment& env) { return std::make_shared<RemoveWorker>(env); }

}  // namespace nubrix::distribution
