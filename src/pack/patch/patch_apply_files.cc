// The patch stage of a step: check, group and patch on their own threads,
// joined by bounded queues, with a supervisor that collects every file it
// could not patch (no retries here: those files are fetched whole later).
#include <cstring>
#include <memory>
#include <thread>

#include "log/log.h"
#include "pack/content/content_fetch.h"
#include "pack/content/content_file.h"
#include "pack/content/content_read_ahead.h"
#include "pack/content/ordered_work.h"
#include "pack/patch/patch_applier.h"
#include "pack/patch/patch_file.h"
#include "pack/patch/patch_fs.h"
#include "pack/content/staged_pipeline.h"
#include "base/chan.h"
#include "base/stop.h"
#include "base/thread_start.h"

namespace nubrix::pack {

namespace {

constexpr size_t kQueue = 10;
// Files being fingerprinted at once, in manifest order.
constexpr size_t kCheckWindow = 16;

using Entry = const MetaPatchEntry*;
using PatchGroup = std::vector<Entry>;

ReadFn FromReadAhead(ReadAhead& in) {
  return [&in](std::span<uint8_t> buf) -> Result<size_t> {
    auto [p, err] = in.Peek();
    if (err) return err;
    size_t n = std::min(buf.size(), p.size());
    std::memcpy(buf.data(), p.data(), n);
    in.Consume(n);
    return n;
  };
}

class PatchPipeline {
 public:
  PatchPipeline(std::stop_token ctx, net::HttpClient& http, ProgressReceiver* progress, const MetaPatch& meta,
                std::string install_dir, std::string url, const PipelineOptions& opt)
      : ctx_(ctx),
        http_(http),
        progress_(progress),
        meta_(meta),
        install_dir_(std::move(install_dir)),
        url_(std::move(url)),
        opt_(opt) {
    if (!opt_.clock) opt_.clock = SystemClockPtr();
  }

  PatchFilesResult Run() {
    auto [root, rerr] = platform::SafeDir::Open(install_dir_);
    if (rerr) return PatchFilesResult{{}, rerr};
    root_ = std::move(root);
    pending_ = meta_.PatchEntries.size();
    std::stop_callback on_cancel(ctx_, [this] { local_.request_stop(); });
    std::stop_token st = local_.get_token();
    RunStages([this](std::stop_token sup) { Supervise(sup); },
              {[&] { PatchStage(st); }, [&] { GroupingStage(st); }, [&] { SeedStage(st); }});
    PatchFilesResult r;
    r.unpatched = std::move(unpatched_);
    if (result_) {
      r.err = result_;
    } else if (pending_ != 0) {
      r.err = MakeCancelError();
    }
    return r;
  }

 private:
  // One file's size and hash. A whole-file hash cannot be split, so files
  // are what the hashing threads share out.
  struct FingerPrintJob : OrderedJob {
    const platform::SafeDir* root = nullptr;
    const MetaPatchEntry* entry = nullptr;
    Result<FileFingerPrint> fp;
    size_t Pieces() const override { return 1; }
    void RunPiece(size_t, std::stop_token st) override {
      log::Debug("Check %v", entry->Path);
      fp = FingerPrintIn(*root, entry->Path, st);
    }
  };

  // Fingerprints the files on the hashing threads and hands the results on
  // in manifest order, so that patches lying back to back still meet in
  // the grouping stage.
  void SeedStage(std::stop_token st) {
    LinkedStopSource quit(st);
    OrderedWork work(HashThreads(opt_.check_threads), kCheckWindow, quit.get_token());
    std::jthread feeder = StartThread([&] {
      for (const MetaPatchEntry& e : meta_.PatchEntries) {
        auto job = std::make_unique<FingerPrintJob>();
        job->root = &root_;
        job->entry = &e;
        if (!work.Add(std::move(job))) break;
      }
      work.Close();
    });
    while (std::unique_ptr<OrderedJob> job = work.Next()) {
      auto& j = static_cast<FingerPrintJob&>(*job);
      if (st.stop_requested() || j.fp.err.Is<CancelError>()) break;
      if (!Dispatch(*j.entry, j.fp, st)) break;
    }
    quit.request_stop();  // a feeder waiting for room gives up
  }

  // Sends one checked entry where its fingerprint says; false when the
  // stage must end.
  bool Dispatch(const MetaPatchEntry& e, const Result<FileFingerPrint>& r, std::stop_token st) {
    const auto& [fp, err] = r;
    if (err) {
      log::Error("Fail match source: %v", err);
      return check_fail_->Push(&e, st);
    }
    if (fp.isMatch(static_cast<int64_t>(e.TargetSize), e.TargetHash)) {
      log::Debug("Skip, already patched");
      return check_ok_->Push(&e, st);
    }
    if (fp.isMatch(static_cast<int64_t>(e.SourceSize), e.SourceHash)) return group_in_->Push(&e, st);
    log::Error("Source file not match");
    return check_fail_->Push(&e, st);
  }

  // Patches lying back to back in the patch contents come in one request.
  void GroupingStage(std::stop_token st) {
    RunGrouping<Entry, Entry>(
        *opt_.clock, opt_.group_window, group_in_, patch_in_,
        [](const PatchGroup& open, Entry next) { return open.back()->DiffOffset + open.back()->DiffSize == next->DiffOffset; },
        st);
  }

  void PatchStage(std::stop_token st) {
    while (auto g = patch_in_->Pop(st)) {
      PatchGroup& group = *g;
      uint64_t begin = group.front()->DiffOffset;
      uint64_t end = group.back()->DiffOffset + group.back()->DiffSize;
      log::Debug("Get from %s offset %d size %d", url_, begin, end - begin);
      std::stop_source req;
      std::stop_callback link(st, [&] { req.request_stop(); });
      auto [body, err] = GetFiles(http_, req.get_token(), url_, begin, end - begin);
      if (err) {
        log::Error("Fail download: %v", err);
        if (!patch_fail_->Push(std::move(group), st)) return;
        continue;
      }
      size_t failed_from = group.size();
      {
        ReadAhead in(*body, req.get_token());
        ReadFn stream = FromReadAhead(in);
        for (size_t i = 0; i < group.size(); ++i) {
          const MetaPatchEntry& e = *group[i];
          log::Debug("Patch %v %d", e.Path, e.DiffSize);
          PatchFileOutcome out = PatchFile(stream, e, root_, progress_);
          if (st.stop_requested()) break;
          if (!out.err) {
            if (!patch_ok_->Push(&e, st)) break;
            continue;
          }
          // A full or read-only disk fails every later file and the
          // whole-file downloads too: end the step now. Other failures,
          // permanent ones included, concern the temporary name or the
          // source: the whole-file download writes elsewhere and replaces
          // the destination, and ends the task itself when it cannot.
          if (IsNoSpace(out.err) || IsReadOnlyVolume(out.err)) fatal_->TryPush(out.err);
          if (out.stream_intact) {
            if (!patch_fail_->Push(PatchGroup{&e}, st)) break;
            continue;
          }
          failed_from = i;
          break;
        }
        req.request_stop();
      }
      body.reset();
      if (st.stop_requested()) return;
      if (failed_from < group.size()) {
        PatchGroup failed(group.begin() + static_cast<ptrdiff_t>(failed_from), group.end());
        if (!patch_fail_->Push(std::move(failed), st)) return;
      }
    }
  }

  void Done(size_t n) {
    pending_ -= n;
    if (pending_ == 0) {
      group_in_->Close();
      patch_in_->Close();
    }
  }

  // No retries and no tick: every file that fails is collected, to be
  // fetched whole from the step's target build.
  void Supervise(std::stop_token st) {
    if (pending_ == 0) Done(0);
    Supervisor sup(*opt_.clock);
    sup.On<Entry>(patch_ok_, [&](Entry e) {
      log::Debug("Patched: %v", e->Path);
      Done(1);
    });
    sup.On<PatchGroup>(patch_fail_, [&](PatchGroup g) {
      for (Entry e : g) {
        log::Error("Fail patch: %v", e->Path);
        unpatched_.push_back(e);
      }
      Done(g.size());
    });
    sup.On<Entry>(check_ok_, [&](Entry e) {
      log::Debug("Checked: %v", e->Path);
      Done(1);
    });
    sup.On<Entry>(check_fail_, [&](Entry e) {
      log::Error("Fail check: %v", e->Path);
      unpatched_.push_back(e);
      Done(1);
    });
    sup.On<Error>(fatal_, [&](Error err) {
      if (!result_) result_ = err;
      local_.request_stop();
    });
    sup.Run(st);
  }

  std::stop_token ctx_;
  net::HttpClient& http_;
  ProgressReceiver* progress_;
  const MetaPatch& meta_;
  std::string install_dir_;
  std::string url_;
  PipelineOptions opt_;
  platform::SafeDir root_;
  std::stop_source local_;

  ChanPtr<Entry> group_in_ = MakeChan<Entry>(kQueue);
  ChanPtr<Entry> check_fail_ = MakeChan<Entry>(kQueue);
  ChanPtr<Entry> check_ok_ = MakeChan<Entry>(kQueue);
  ChanPtr<PatchGroup> patch_in_ = MakeChan<PatchGroup>(kQueue);
  ChanPtr<PatchGroup> patch_fail_ = MakeChan<PatchGroup>(kQueue);
  ChanPtr<Entry> patch_ok_ = MakeChan<Entry>(kQueue);
  ChanPtr<Error> fatal_ = MakeChan<Error>(1);

  // Supervisor only; read by Run after every thread has ended.
  size_t pending_ = 0;
  std::vector<Entry> unpatched_;
  Error result_;
};

}  // namespace

PatchFilesResult PatchApplierWeb::applyPatchFiles(const std::string& patchUrl) {
  PatchPipeline p(ctx_, http_, progress_, patchMeta_, installDir_, patchUrl, options_.pipeline);
  return p.Run();
}

}  // namespace nubrix::pack
