#include "pack/content_pipeline.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "log/log.h"
#include "pack/content_fetch.h"
#include "pack/content_file.h"
#include "pack/content_group.h"
#include "pack/content_read_ahead.h"
#include "pack/content_relay.h"
#include "pack/content_verify.h"
#include "base/chan.h"
#include "base/gofmt.h"

namespace nubrix::pack {
namespace {

constexpr size_t kQueue = 10;
// Failed groups per supervisor tick, with nothing finished, that count as
// a network in trouble.
constexpr int kProblemFailures = 50;

bool IsFatal(const Error& err) { return IsNoSpaceError(err) || IsAccessDeniedError(err); }

std::string JoinPath(const std::string& dir, const std::string& rel) {
  return (std::filesystem::path(dir) / std::filesystem::path(rel).relative_path()).string();
}

std::string ParentOf(const std::string& path) {
  return std::filesystem::path(path).parent_path().string();
}

// An entry as a log line shows it: {path time size compressed [chunks]}.
FmtRecord EntryForm(const MetaEntry& e) {
  std::vector<FmtArg> chunks;
  for (const MetaChunk& c : e.Chunks) {
    chunks.emplace_back(FmtRecord{{c.Hash, c.PackNumber, c.PackOffset, c.SizeUncompressed, c.SizeCompressed}});
  }
  return FmtRecord{{e.Path, e.Time, e.SizeUncompressed, e.SizeCompressed, FmtArg(chunks)}};
}

GroupingMessage WholeFile(const MetaEntry& e, const std::string& dst_dir) {
  GroupingMessage m;
  m.dstOffset = 0;
  m.chunks = std::span<const MetaChunk>(e.Chunks);
  m.dstFile = JoinPath(dst_dir, e.Path);
  m.src = &e;
  return m;
}

class Pipeline {
 public:
  Pipeline(std::stop_token ctx, net::HttpClient& http, ProgressReceiver* progress, const Meta& meta,
           std::string dst_dir, std::string pack_url, const PipelineOptions& opt)
      : ctx_(ctx),
        http_(http),
        progress_(progress),
        meta_(meta),
        dst_dir_(std::move(dst_dir)),
        pack_url_(std::move(pack_url)),
        opt_(opt),
        verify_in_(MakeChan<const MetaEntry*>(kQueue)),
        verify_fail_(MakeChan<const MetaEntry*>(kQueue)),
        verify_ok_(MakeChan<const MetaEntry*>(kQueue)),
        group_in_(MakeChan<GroupingMessage>(kQueue)),
        download_in_(MakeChan<Group>(kQueue)),
        download_fail_(MakeChan<Group>(kQueue)),
        download_ok_(MakeChan<GroupingMessage>(kQueue)),
        fatal_(MakeChan<Error>(1)) {}

  Error Run() {
    if (Error err = MakeDirs(dst_dir_)) return err;
    std::stop_callback on_cancel(ctx_, [this] { local_.request_stop(); });
    std::stop_token st = local_.get_token();
    files_in_queue_ = meta_.Entries.size();
    {
      Relay<GroupingMessage> re_download(group_in_, st);
      Relay<const MetaEntry*> re_verify(verify_in_, st);
      std::stop_source sup_stop;
      std::jthread supervisor([&] { Supervise(sup_stop.get_token(), re_download, re_verify); });
      {
        std::vector<std::jthread> stages;
        stages.emplace_back([&] { DownloadStage(st); });
        stages.emplace_back([&] { GroupingStage(st); });
        stages.emplace_back([&] { VerificationStage(st); });
        stages.emplace_back([&] { SeedStage(st); });
      }  // joins every stage
      sup_stop.request_stop();
    }
    if (result_) return result_;
    if (files_in_queue_ == 0) return {};
    if (auto f = fatal_->TryPop()) return *f;
    return MakeCancelError();
  }

 private:
  void Finish() {
    verify_in_->Close();
    group_in_->Close();
    download_in_->Close();
  }

  void ReportFatal(const Error& err) { fatal_->TryPush(err); }

  void SeedStage(std::stop_token st) {
    for (const MetaEntry& e : meta_.Entries) {
      if (!verify_in_->Push(&e, st)) return;
    }
  }

  void VerificationStage(std::stop_token st) {
    while (auto e = verify_in_->Pop(st)) {
      Verdict v = VerifyEntry(**e, st);
      if (st.stop_requested()) return;
      if (v == Verdict::kIntact && !verify_ok_->Push(*e, st)) return;
      if (v == Verdict::kFailed && !verify_fail_->Push(*e, st)) return;
    }
  }

  // kQueued: the file needs data and went to the grouping stage; it comes
  // back through the download side.
  enum class Verdict { kIntact, kFailed, kQueued };

  Verdict VerifyEntry(const MetaEntry& e, std::stop_token st) {
    std::string dst = JoinPath(dst_dir_, e.Path);
    if (Error err = MakeDirs(ParentOf(dst))) {
      // A folder the disk cannot hold or we may not create would fail the
      // same way on every retry.
      log::Debug("errUW: %v", err);
      if (IsFatal(err)) ReportFatal(err);
      return Verdict::kFailed;
    }
    if (e.SizeUncompressed == 0) {
      auto [f, err] = File::Create(dst);
      if (err) {
        log::Debug("errUW: %v", err);
        if (IsNoSpaceError(err)) ReportFatal(err);
        log::Error("Fail open file: %v", err);
        Error rm = RemovePath(dst);
        if ((rm && IsAccessDeniedError(err)) || err.Text() == "Access is denied.") ReportFatal(err);
        return Verdict::kFailed;
      }
      if (Error cerr = f.Close()) {
        log::Error("Fail close file: %v", cerr);
        return Verdict::kFailed;
      }
      SetFileTimes(dst, e.Time);
      return Verdict::kIntact;
    }
    auto [size, serr] = FileSize(dst);
    if (!serr && static_cast<uint64_t>(size) > e.SizeUncompressed) {
      if (TruncatePath(dst, e.SizeUncompressed)) return Verdict::kFailed;
    }
    GroupingMessage m;
    m.dstFile = dst;
    m.src = &e;
    if (!serr) {
      VerifyResult v = VerifyFile(dst, e.Chunks, progress_);
      if (!v.err) {
        if (v.index == e.Chunks.size()) return Verdict::kIntact;
      }
      if (v.index < e.Chunks.size()) {
        m.dstOffset = v.offset;
        m.chunks = std::span<const MetaChunk>(e.Chunks).subspan(v.index);
      }
    }
    if (m.chunks.empty()) m = WholeFile(e, dst_dir_);
    group_in_->Push(std::move(m), st);
    return Verdict::kQueued;
  }

  void GroupingStage(std::stop_token st) {
    Group open;
    auto deadline = std::chrono::steady_clock::now() + opt_.group_window;
    for (;;) {
      auto now = std::chrono::steady_clock::now();
      if (now >= deadline) {
        if (!open.empty()) {
          if (!download_in_->Push(std::move(open), st)) return;
          open = Group();
        }
        deadline = std::chrono::steady_clock::now() + opt_.group_window;
        continue;
      }
      auto m = group_in_->PopFor(deadline - now, st);
      if (st.stop_requested()) return;
      if (!m) {
        if (group_in_->closed()) return;
        continue;
      }
      if (!open.empty() && open.back().RangeEnd() != m->RangeBegin()) {
        if (!download_in_->Push(std::move(open), st)) return;
        open = Group();
      }
      open.push_back(std::move(*m));
    }
  }

  void DownloadStage(std::stop_token st) {
    GroupStreamer streamer(progress_, [this, st](const GroupingMessage& m) { download_ok_->Push(m, st); });
    while (auto g = download_in_->Pop(st)) {
      Group& group = *g;
      uint64_t begin = group.front().RangeBegin();
      uint64_t end = group.back().RangeEnd();
      std::stop_source req;
      std::stop_callback link(st, [&] { req.request_stop(); });
      auto [body, err] = GetFiles(http_, req.get_token(), pack_url_, begin, end - begin);
      if (err) {
        log::Debug("Fail get files: %v", err);
        if (!download_fail_->Push(std::move(group), st)) return;
        continue;
      }
      GroupOutcome out;
      {
        ReadAhead in(*body, req.get_token());
        out = streamer.Run(in, group, st);
        req.request_stop();
      }
      body.reset();
      if (st.stop_requested()) return;
      if (out.failed_from < group.size()) {
        log::Debug("errUW: %v", out.err);
        if (IsFatal(out.err)) ReportFatal(out.err);
        Group failed(std::make_move_iterator(group.begin() + static_cast<ptrdiff_t>(out.failed_from)),
                     std::make_move_iterator(group.end()));
        if (!download_fail_->Push(std::move(failed), st)) return;
      }
    }
  }

  void Requeue(const GroupingMessage& m, Relay<GroupingMessage>& re_download,
               Relay<const MetaEntry*>& re_verify) {
    if (m.src->SizeUncompressed == 0) {
      re_verify.Put(m.src);
    } else {
      re_download.Put(WholeFile(*m.src, dst_dir_));
    }
  }

  void Done() {
    if (--files_in_queue_ == 0) Finish();
  }

  // A file out of chances: done, but the run fails once the rest is in.
  void GiveUp() {
    if (!result_) result_ = Error("failed to get some files");
    Done();
  }

  void Supervise(std::stop_token sup, Relay<GroupingMessage>& re_download,
                 Relay<const MetaEntry*>& re_verify) {
    int download_failed = 0;
    int download_succeed = 0;
    bool problem = false;
    if (files_in_queue_ == 0) Finish();
    Selector sel;
    std::set<const MetaEntry*> failed_verify, failed_download;
    sel.Add<const MetaEntry*>(verify_ok_, [&](const MetaEntry* e) {
      if (opt_.second_chance) log::Debug("Verified: %s", e->Path);
      Done();
    });
    sel.Add<GroupingMessage>(download_ok_, [&](GroupingMessage m) {
      if (opt_.second_chance) log::Debug("Downloaded: %s", m.src->Path);
      ++download_succeed;
      Done();
    });
    sel.Add<const MetaEntry*>(verify_fail_, [&](const MetaEntry* e) {
      if (opt_.second_chance) {
        if (!failed_verify.insert(e).second) {
          log::Error("Verification failed: %v", EntryForm(*e));
          GiveUp();
          return;
        }
        log::Error(e->SizeUncompressed == 0 ? "Verification failed, try again: %v"
                                            : "Verification failed, try download: %v",
                   EntryForm(*e));
      }
      if (e->SizeUncompressed == 0) {
        re_verify.Put(e);
      } else {
        re_download.Put(WholeFile(*e, dst_dir_));
      }
    });
    sel.Add<Group>(download_fail_, [&](Group g) {
      ++download_failed;
      if (problem) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      for (size_t i = 0; i < g.size(); ++i) {
        const GroupingMessage& m = g[i];
        // Only the first message of a failed list failed itself; the ones
        // after it were never tried and go again without spending a chance.
        if (opt_.second_chance && i == 0) {
          if (!failed_download.insert(m.src).second) {
            log::Error("Download failed: %v", EntryForm(*m.src));
            GiveUp();
            continue;
          }
          log::Error(m.src->SizeUncompressed == 0 ? "Download failed, try verify: %v"
                                                  : "Download failed, try again: %v",
                     EntryForm(*m.src));
        }
        Requeue(m, re_download, re_verify);
      }
    });
    sel.Add<Error>(fatal_, [&](Error err) {
      if (!result_) result_ = err;
      local_.request_stop();
    });
    auto next_tick = std::chrono::steady_clock::now() + opt_.supervisor_tick;
    while (!sup.stop_requested()) {
      auto now = std::chrono::steady_clock::now();
      if (now >= next_tick) {
        bool now_problem = download_failed > kProblemFailures && download_succeed == 0;
        if (now_problem && !problem) log::Error("Download problems have begun");
        if (!now_problem && problem) log::Info("Download returned to normal");
        problem = now_problem;
        download_failed = 0;
        download_succeed = 0;
        next_tick = now + opt_.supervisor_tick;
        continue;
      }
      sel.WaitFor(next_tick - now, sup);
    }
  }

  std::stop_token ctx_;
  net::HttpClient& http_;
  ProgressReceiver* progress_;
  const Meta& meta_;
  std::string dst_dir_;
  std::string pack_url_;
  PipelineOptions opt_;
  std::stop_source local_;

  ChanPtr<const MetaEntry*> verify_in_, verify_fail_, verify_ok_;
  ChanPtr<GroupingMessage> group_in_;
  ChanPtr<Group> download_in_, download_fail_;
  ChanPtr<GroupingMessage> download_ok_;
  ChanPtr<Error> fatal_;

  // Supervisor only (read by Run after every thread has ended).
  size_t files_in_queue_ = 0;
  Error result_;
};

}  // namespace

Error DecompressFiles(std::stop_token ctx, net::HttpClient& http, ProgressReceiver* progress,
                      const Meta& meta, const std::string& dst_dir, const std::string& pack_url,
                      const PipelineOptions& options) {
  Pipeline p(ctx, http, progress, meta, dst_dir, pack_url, options);
  return p.Run();
}

}  // namespace nubrix::pack
