// The remove worker: deletes the files a game's manifest lists, its
// descriptor and configuration, then the folders they leave empty. It
// never touches a path outside the install folder, and once started it
// runs to its end (a half-removed game is worse than a removed one).
#include <algorithm>
#include <filesystem>
#include <thread>
#include <vector>

#include "distribution/worker.h"
#include "game/descriptor.h"
#include "log/log.h"
#include "pack/content_downloader.h"
#include "pack/content_file.h"
#include "pack/path_safety.h"
#include "base/gofmt.h"

namespace nubrix::distribution {
namespace {

constexpr int kMaxFolderDepth = 20;

class RemoveWorker : public Worker {
 public:
  explicit RemoveWorker(Environment env) : env_(std::move(env)) {}

  void execute(std::stop_token /*ctx*/, WaitGroup& wg, const Subject& subject, NotifyFn notify,
               DoneFn done) override {
    wg.Add(1);
    std::thread([this, &wg, subject, notify = std::move(notify), done = std::move(done)] {
      Error err = Remove(subject, notify);
      if (err) log::Error("Remove error: %v", err);
      done(err);
      wg.Done();
    }).detach();
  }

 private:
  std::string MetaName() const { return Sprintf("%s-%s.%s", env_.os_id, env_.arch_id, "meta"); }

  Error FindMeta(const game::DistributiveConfig& local, pack::Meta* meta) {
    const std::string base = env_.download_base_url();
    if (!local.install.id.empty()) {
      std::string url = Sprintf("%s/%d/%s/%s", base, local.pid, local.install.id, MetaName());
      if (!pack::DownloadValidMeta(*env_.http, {}, url, meta)) return {};
    }
    std::string desc_url = Sprintf("%s/%d/%s/%s?r=%d", base, local.pid, env_.branch(),
                                   Sprintf("%s-%s.json", env_.os_id, env_.arch_id),
                                   env_.clock->UnixSeconds());
    auto [current, err] = game::DownloadDistributionConfig(*env_.http, desc_url);
    if (err) return err;
    std::string url = Sprintf("%s/%d/%s/%s", base, current.pid, current.install.id, MetaName());
    return pack::DownloadValidMeta(*env_.http, {}, url, meta);
  }

  Error Remove(const Subject& subject, const NotifyFn& notify) {
    namespace fs = std::filesystem;
    const fs::path root(subject.Location);
    auto [local, err] = game::LoadDistributionConfig((root / game::kInfoFileName).string());
    if (err) return err;
    if (local.pid != subject.Pid) return Error("pid not match");
    pack::Meta meta;
    if (Error merr = FindMeta(local, &meta)) return merr;

    std::vector<std::string> paths;
    for (const pack::MetaEntry& e : meta.Entries) {
      // Only paths that stay inside the install folder without passing
      // through a link; anything else is left alone.
      auto [p, perr] = pack::ResolveInstallPath(root, e.Path);
      if (!perr) paths.push_back(p.string());
    }
    paths.push_back((root / game::kInfoFileName).string());
    paths.push_back((root / "nbrx-cfg" / "cfg.json").string());
    paths.push_back((root / "nbrx-cfg" / "config.json").string());
    std::vector<std::string> folders;
    for (const pack::MetaEntry& e : meta.Entries) {
      fs::path rel = fs::path(e.Path).parent_path();
      for (int depth = 0; depth < kMaxFolderDepth && !rel.empty() && rel != rel.root_path(); ++depth) {
        auto [p, perr] = pack::ResolveInstallPath(root, rel.generic_string());
        if (!perr) folders.push_back(p.string());
        rel = rel.parent_path();
      }
    }
    std::sort(folders.begin(), folders.end(), std::greater<>());
    folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
    paths.insert(paths.end(), folders.begin(), folders.end());

    const int64_t start = env_.clock->UnixSeconds();
    int64_t last = start;
    size_t removed = 0;
    const size_t total = paths.size();
    for (const std::string& p : paths) {
      if (!pack::RemovePath(p)) ++removed;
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
    pack::RemovePath(root.string());
    return {};
  }

  Environment env_;
};

}  // namespace

std::shared_ptr<Worker> NewRemoveWorker(const Environment& env) { return std::make_shared<RemoveWorker>(env); }

}  // namespace nubrix::distribution
