#include "pack/patch/patch_finder.h"

#include <set>

#include "log/log.h"
#include "platform/fs/path_safety.h"
#include "base/gofmt.h"

namespace nubrix::pack {

namespace {
// A description is a few dozen bytes; anything this large is not one.
constexpr size_t kMaxDescription = 64 * 1024;
}  // namespace

std::string PatchLocation::Url(const std::string& build, const std::string& name) const {
  return Sprintf("%s/%d/%s/%s", baseUrl, pid, build, name);
}

Error DownloadPatchDescription(net::HttpClient& http, std::stop_token ctx, const PatchLocation& at,
                               const std::string& id, PatchDescription* out) {
  std::string url = at.Url(id, PatchFileName(at.osId, at.archId, "json"));
  log::Debug("Download: %s", url);
  auto [resp, err] = http.Get(url, ctx);
  if (err) return err;
  if (resp.status != 200) return Error("not found");
  std::string text;
  for (;;) {
    uint8_t buf[4096];
    auto [n, rerr] = resp.body->Read(buf);
    if (rerr) return rerr;
    if (n == 0) break;
    text.append(reinterpret_cast<const char*>(buf), n);
    if (text.size() > kMaxDescription) return Error("invalid patch description");
  }
  auto [desc, jerr] = PatchDescription::FromJson(text);
  if (jerr) return jerr;
  desc.patchContentUrl = at.Url(id, PatchFileName(at.osId, at.archId, "contents"));
  *out = std::move(desc);
  return {};
}

Error DownloadMetaPatch(net::HttpClient& http, std::stop_token ctx, const PatchLocation& at,
                        const std::string& id, MetaPatch* out, const MetaLimits& limits) {
  std::string url = at.Url(id, PatchFileName(at.osId, at.archId, "meta"));
  log::Debug("Download: %s", url);
  auto [resp, err] = http.Get(url, ctx);
  if (err) return err;
  if (resp.status != 200) return Error("not found");
  net::HttpBody* body = resp.body.get();
  MetaPatch m;
  err = ReadCompressedMetaPatch([body](std::span<uint8_t> buf) { return body->Read(buf); }, &m, limits);
  log::Debug("Decompressor closed");
  if (err) return err;
  if (Error verr = ValidateMetaPatch(m)) return verr;
  *out = std::move(m);
  return {};
}

PatchFinder::PatchFinder(std::stop_token ctx, net::HttpClient& http, PatchLocation at, std::string sourceId,
                         std::string targetId, MetaLimits limits)
    : ctx_(ctx),
      http_(http),
      at_(std::move(at)),
      sourceId_(std::move(sourceId)),
      targetId_(std::move(targetId)),
      limits_(limits) {}

Error PatchFinder::findAll() {
  entries_.clear();
  std::vector<PatchEntry> found;
  std::set<std::string> seen{sourceId_};
  std::string current = sourceId_;
  // Every step's manifest stays in memory until the update ends, so the
  // chain shares one budget: 256 steps of the largest manifest would not fit.
  MetaLimits budget = limits_;
  while (current != targetId_) {
    if (found.size() >= kMaxSteps) return Error("patch chain too long");
    PatchEntry step;
    if (Error err = DownloadPatchDescription(http_, ctx_, at_, current, &step.Info)) return err;
    log::Debug("Found patch: %s -> %s", step.Info.SourceId, step.Info.TargetId);
    // The description must name the build it was served for; a step that
    // starts elsewhere would be applied to files it was not made for.
    if (step.Info.SourceId != current) return Error("patch source does not match");
    // The id becomes part of the next URLs: a plain name, nothing that
    // could climb out of the game's folder on the server.
    const std::string& next = step.Info.TargetId;
    if (CheckEntryPath(next) || next.find_first_of("/\\?#%") != std::string::npos) {
      return Error("invalid patch description");
    }
    if (!seen.insert(step.Info.TargetId).second) {
      return Error("patch chain loops");
    }
    if (Error err = DownloadMetaPatch(http_, ctx_, at_, current, &step.meta, budget)) return err;
    const MetaPatch& m = step.meta;
    uint64_t chunks = 0;
    for (const MetaEntry& e : m.NewEntries) chunks += e.Chunks.size();
    // Each list was held to the budget by the decoder; together they are
    // counted against it for the steps that follow.
    uint64_t entries = m.PatchEntries.size() + m.NewEntries.size() + m.RemoveEntries.size();
    if (entries > budget.max_entries || chunks > budget.max_chunks) return Error("patch chain too large");
    budget.max_entries -= entries;
    budget.max_chunks -= chunks;
    log::Debug("Patch files: %d", step.meta.Info.FilesCount);
    log::Debug("Patch diff size: %d", step.meta.Info.DiffSize);
    current = step.Info.TargetId;
    found.push_back(std::move(step));
  }
  entries_ = std::move(found);
  return {};
}

}  // namespace nubrix::pack
