#include "pack/content/content_pipeline.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "log/log.h"
#include "pack/content/chunk_seed.h"
#include "pack/content/content_check.h"
#include "pack/content/content_fetch.h"
#include "pack/content/content_file.h"
#include "pack/content/content_folders.h"
#include "pack/content/content_group.h"
#include "pack/content/content_read_ahead.h"
#include "pack/content/content_verify.h"
#include "pack/content/ordered_work.h"
#include "pack/content/staged_pipeline.h"
#include "base/chan.h"
#include "base/cpus.h"
#include "base/gofmt.h"
#include "base/stop.h"
#include "base/thread_start.h"
#include "tools/queue.h"

namespace nubrix::pack {
namespace {

constexpr size_t kQueue = 10;
// Entries travel from the seed through the check in batches of this many
// (a retried entry alone), so that a hundred thousand small files cost a
// few thousand hand-offs between threads rather than one each.
constexpr size_t kBatch = 64;
// Batches being checked at once, in order of the manifest. Small files
// hash in well under a millisecond, so the window is wide enough that the
// hashing threads stay busy while the task handing outcomes on waits for
// its turn on a busy machine; a few hundred bytes an entry.
constexpr size_t kCheckWindow = 4;
// A file on disk smaller than this is read without the advice to read
// ahead: one read takes it whole, the advice would cost a call more.
constexpr uint64_t kAdviseFrom = 1 << 20;
// Failed groups per supervisor tick, with nothing finished, that count as
// a network in trouble.
constexpr int kProblemFailures = 50;
// How much longer each retry of a failed group waits while the network is
// in trouble.
constexpr std::chrono::milliseconds kProblemPause{10};

// An entry as a log line shows it: {path time size compressed [chunks]}.
FmtRecord EntryForm(const MetaEntry& e) {
  std::vector<FmtArg> chunks;
  for (const MetaChunk& c : e.Chunks) {
    chunks.emplace_back(FmtRecord{{std::span<const uint8_t>(c.Hash), c.PackNumber, c.PackOffset, c.SizeUncompressed, c.SizeCompressed}});
  }
  return FmtRecord{{e.Path, e.Time, e.SizeUncompressed, e.SizeCompressed, FmtArg(chunks)}};
}

GroupingMessage WholeFile(const MetaEntry& e) {
  GroupingMessage m;
  m.dstOffset = 0;
  m.chunks = std::span<const MetaChunk>(e.Chunks);
  m.dstFile = e.Path;
  m.src = &e;
  return m;
}

// A file that failed, with the error; `network` when the stream broke
// rather than the file's own data or disk; `tried` unless the stream broke
// before the file was reached (it failed nothing of its own then).
struct Failed {
  GroupingMessage msg;
  Error err;
  bool network = false;
  bool tried = true;
};
using FailedGroup = std::vector<Failed>;
using Entries = std::vector<const MetaEntry*>;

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
        verify_in_(MakeChan<Entries>(kQueue)),
        verify_fail_(MakeChan<const MetaEntry*>(kQueue)),
        verify_ok_(MakeChan<Entries>(kQueue)),
        group_in_(MakeChan<Group>(kQueue)),
        download_in_(MakeChan<Group>(kQueue)),
        download_fail_(MakeChan<FailedGroup>(kQueue)),
        download_ok_(MakeChan<Entries>(kQueue)),
        fatal_(MakeChan<Error>(1)) {
    if (!opt_.clock) opt_.clock = SystemClockPtr();
  }

  Error Run() {
    auto [root, rerr] = SafeDir::Create(dst_dir_);
    if (rerr) return rerr;
    root_ = std::move(root);
    LinkedStopSource local(ctx_);
    std::stop_token st = local.get_token();
    local_ = &local;
    files_in_queue_ = meta_.Entries.size();
    {
      // Re-queued work goes through unbounded queues with their own
      // delivery tasks, so the supervisor never blocks on a full stage.
      tools::Queue<GroupingMessage> re_download(
          [this, st](GroupingMessage m) { return group_in_->Push(Group{std::move(m)}, st) ? Error() : MakeCancelError(); },
          st);
      tools::Queue<const MetaEntry*> re_verify(
          [this, st](const MetaEntry* e) { return verify_in_->Push(Entries{e}, st) ? Error() : MakeCancelError(); },
          st);
      // Checking an intact install is hashing: all cores take part.
      OrderedWork checking(HashThreads(opt_.check_threads), kCheckWindow, st);
      std::vector<std::function<void()>> stages;
      for (size_t i = 0; i < std::max<size_t>(1, opt_.ranges_in_flight); ++i) {
        stages.emplace_back([&] { DownloadStage(st); });
      }
      stages.emplace_back([&] { GroupingStage(st); });
      stages.emplace_back([&] { VerificationStage(st, checking); });
      stages.emplace_back([&] { DeliveryStage(st, checking); });
      stages.emplace_back([&] { SeedStage(st); });
      RunStages([&](std::stop_token sup) { Supervise(sup, re_download, re_verify); }, stages);
      // The delivery tasks may wait on a stage that is gone.
      local.request_stop();
    }
    local_ = nullptr;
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
    Entries batch;
    for (const MetaEntry& e : meta_.Entries) {
      batch.push_back(&e);
      if (batch.size() == kBatch) {
        if (!verify_in_->Push(std::move(batch), st)) return;
        batch = Entries();
      }
    }
    if (!batch.empty()) verify_in_->Push(std::move(batch), st);
  }

  // kQueued: the file needs data and goes to the grouping stage; it comes
  // back through the download side.
  enum class Verdict { kIntact, kFailed, kQueued };

  // One entry on its way through the check: decided at once (a folder that
  // cannot be made, an empty or missing file), or hashed piece by piece.
  // It holds the handle of its folder for the checking threads.
  struct EntryCheck {
    const MetaEntry* entry = nullptr;
    Verdict verdict = Verdict::kFailed;
    GroupingMessage message;
    std::shared_ptr<const SafeDir> dir;
    std::unique_ptr<ChunkCheck> hash;
    // Opened, cut and hashed as one piece on a checking thread.
    bool on_pool = false;
    size_t Pieces() const { return on_pool ? 1 : hash ? hash->Pieces() : 0; }
  };

  // The entries of one incoming batch, in order; their pieces are numbered
  // across the batch so that the checking threads share them.
  struct CheckBatch : OrderedJob {
    Pipeline* pipeline = nullptr;
    std::vector<EntryCheck> checks;
    std::vector<std::pair<size_t, size_t>> pieces;  // (check, its piece)
    size_t Pieces() const override { return pieces.size(); }
    void RunPiece(size_t i, std::stop_token st) override {
      EntryCheck& c = checks[pieces[i].first];
      if (!c.on_pool) {
        c.hash->RunPiece(pieces[i].second, st);
        return;
      }
      pipeline->OpenForCheck(c);
      for (size_t p = 0; c.hash && p < c.hash->Pieces(); ++p) c.hash->RunPiece(p, st);
    }
  };

  // Takes entries a batch at a time and prepares them; the hashing runs on
  // the checking threads and DeliveryStage hands the outcomes on in the
  // order entries were taken, so that files lying back to back still reach
  // the grouping stage one after another.
  void VerificationStage(std::stop_token st, OrderedWork& work) {
    FolderCache folders(root_);
    while (auto b = verify_in_->Pop(st)) {
      auto batch = std::make_unique<CheckBatch>();
      batch->pipeline = this;
      batch->checks.reserve(b->size());
      for (const MetaEntry* e : *b) {
        EntryCheck& c = batch->checks.emplace_back(Prepare(*e, folders));
        for (size_t p = 0; p < c.Pieces(); ++p) batch->pieces.emplace_back(batch->checks.size() - 1, p);
      }
      if (!work.Add(std::move(batch))) break;
    }
    work.Close();
  }

  void DeliveryStage(std::stop_token st, OrderedWork& work) {
    while (std::unique_ptr<OrderedJob> job = work.Next()) {
      auto& batch = static_cast<CheckBatch&>(*job);
      Entries intact;
      Group wanted;
      for (EntryCheck& c : batch.checks) {
        if (c.hash) Decide(c);
        if (st.stop_requested()) return;
        if (c.verdict == Verdict::kQueued && opt_.seed) SeedLocally(c);
        bool delivered = true;
        if (c.verdict == Verdict::kQueued) wanted.push_back(std::move(c.message));
        if (c.verdict == Verdict::kIntact) intact.push_back(c.entry);
        if (c.verdict == Verdict::kFailed) delivered = verify_fail_->Push(c.entry, st);
        if (!delivered) return;
      }
      if (!wanted.empty() && !group_in_->Push(std::move(wanted), st)) return;
      if (!intact.empty() && !verify_ok_->Push(std::move(intact), st)) return;
    }
  }

  EntryCheck Prepare(const MetaEntry& e, FolderCache& folders) {
    EntryCheck c;
    c.entry = &e;
    const std::string& rel = e.Path;
    auto [folder, name] = SplitLast(rel);
    auto [dir, derr] = folders.Get(folder);
    if (derr) {
      // A folder the disk cannot hold, we may not create, or that is a
      // file or a link would fail the same way on every retry.
      log::Debug("errUW: %v", derr);
      if (IsFatalDiskError(derr)) ReportFatal(derr);
      return c;
    }
    c.dir = dir;
    if (e.SizeUncompressed == 0) {
      c.verdict = CreateEmpty(e, *dir, name);
      return c;
    }
    // A file of one piece costs more in its look than in its hashing: the
    // checking threads take both, so that the looks are spread over the
    // cores instead of lining up on this stage.
    c.on_pool = e.Chunks.size() == 1 || (opt_.check_piece > 0 && e.SizeUncompressed <= opt_.check_piece);
    if (!c.on_pool) OpenForCheck(c);
    return c;
  }

  // Looks at the file of `c` (in `c.dir`), cuts it when it is too long and
  // plans its hashing; what is missing is queued whole.
  void OpenForCheck(EntryCheck& c) {
    const MetaEntry& e = *c.entry;
    const SafeDir* dir = c.dir.get();
    std::string_view name = SplitLast(e.Path).name;
    // The file is opened at once (a file that is missing, a link, a pipe or
    // shares its data with another name is fetched whole, and replaced);
    // the handle goes on to the hashing, so a small file costs one look.
    platform::EntryInfo info;
    auto [opened, serr] = dir->OpenRead(name, &info);
    bool present = !serr;
    if (present && info.size > e.SizeUncompressed) {
      IgnoreError(opened.Close(), "only read; reopened to be cut");
      auto [f, oerr] = dir->OpenWrite(name);
      Error terr = oerr ? oerr : f.Truncate(e.SizeUncompressed);
      if (!terr) terr = f.Close();
      if (terr) {
        log::Debug("errUW: %v", terr);
        if (IsFatalDiskError(terr)) ReportFatal(terr);
        return;
      }
    }
    c.verdict = Verdict::kQueued;
    c.message = WholeFile(e);
    if (present) {
      c.hash = std::make_unique<ChunkCheck>(*dir, std::string(name), e.Chunks, opt_.check_piece, progress_,
                                            std::min<uint64_t>(info.size, e.SizeUncompressed) >= kAdviseFrom,
                                            std::move(opened));
    }
  }

  // After hashing: intact, or fetched from the first chunk not intact.
  static void Decide(EntryCheck& c) {
    const MetaEntry& e = *c.entry;
    VerifyResult v = c.hash->Result();
    if (v.err.Is<CancelError>()) {
      c.verdict = Verdict::kFailed;  // the stage is ending
    } else if (!v.err && v.index == e.Chunks.size()) {
      c.verdict = Verdict::kIntact;
    } else if (v.index > 0 && v.index < e.Chunks.size()) {
      c.message.dstOffset = v.offset;
      c.message.chunks = std::span<const MetaChunk>(e.Chunks).subspan(v.index);
    }
  }

  // Chunks the PC already holds are copied instead of fetched; what is
  // left goes on to the grouping stage.
  void SeedLocally(EntryCheck& c) {
    if (Error err = opt_.seed->Fill(root_, c.message, progress_)) {
      log::Debug("errUW: %v", err);
      if (IsFatalDiskError(err)) ReportFatal(err);
      return;
    }
    if (!c.message.chunks.empty()) return;
    if (Error terr = root_.SetTimes(c.entry->Path, c.entry->Time)) log::Debug("Fail set times: %v", terr);
    c.verdict = Verdict::kIntact;
  }

  Verdict CreateEmpty(const MetaEntry& e, const SafeDir& dir, std::string_view name) {
    auto [f, err] = dir.CreateOrTruncate(name);
    if (err) {
      log::Debug("errUW: %v", err);
      log::Error("Fail open file: %v", err);
      if (IsFatalDiskError(err)) {
        ReportFatal(err);
      } else if (Error rm = dir.Remove(name)) {
        log::Debug("errUW: %v", rm);
        if (IsAccessDenied(rm)) ReportFatal(err);
      }
      return Verdict::kFailed;
    }
    if (Error terr = f.SetTimes(e.Time)) log::Debug("Fail set times: %v", terr);
    if (Error cerr = f.Close()) {
      log::Error("Fail close file: %v", cerr);
      if (IsFatalDiskError(cerr)) ReportFatal(cerr);
      return Verdict::kFailed;
    }
    return Verdict::kIntact;
  }

  void GroupingStage(std::stop_token st) {
    // Messages come in runs (a batch of the check's, in manifest order). A
    // long run of adjacent files is cut (never inside a file) so that it
    // spreads over the requests in flight.
    RunGrouping<Group, GroupingMessage>(
        *opt_.clock, opt_.group_window, group_in_, download_in_,
        [this](const Group& open, const GroupingMessage& m) {
          return open.back().RangeEnd() == m.RangeBegin() &&
                 m.RangeEnd() - open.front().RangeBegin() <= opt_.max_range_bytes;
        },
        st);
  }

  void DownloadStage(std::stop_token st) {
    // Files done are handed to the supervisor once a group is through, not
    // one by one; the writer fills the list, read once it has drained.
    Entries written;
    // The stages share the machine's cores: each decodes with its part of
    // them, so that requests in flight add connections, not threads and
    // the memory each decoder holds.
    const size_t stages = std::max<size_t>(1, opt_.ranges_in_flight);
    const size_t decoders = std::max<size_t>(1, (UsableCpus() + stages - 1) / stages);
    GroupStreamer streamer(root_, progress_, [&written](const GroupingMessage& m) { written.push_back(m.src); },
                           decoders);
    auto report_written = [&]() -> bool {
      if (written.empty()) return true;
      bool ok = download_ok_->Push(std::move(written), st);
      written = Entries();
      return ok;
    };
    while (auto g = download_in_->Pop(st)) {
      Group& group = *g;
      uint64_t begin = group.front().RangeBegin();
      uint64_t end = group.back().RangeEnd();
      LinkedStopSource req(st);
      auto [body, err] = GetFiles(http_, req.get_token(), pack_url_, begin, end - begin);
      if (err) {
        log::Debug("Fail get files: %v", err);
        FailedGroup failed;
        for (GroupingMessage& m : group) failed.push_back(Failed{std::move(m), err, true, failed.empty()});
        if (!download_fail_->Push(std::move(failed), st)) return;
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
      if (!report_written()) return;
      if (out.failed.empty()) continue;
      FailedGroup failed;
      bool stream_reported = false;
      for (GroupFailure& f : out.failed) {
        log::Debug("errUW: %v", f.err);
        if (!f.stream && IsFatalFileError(f.err)) ReportFatal(f.err);
        // Where the stream broke, the file being read failed; the ones
        // after it were never reached.
        bool tried = !f.stream || !stream_reported;
        if (f.stream) stream_reported = true;
        failed.push_back(Failed{std::move(group[f.index]), std::move(f.err), f.stream, tried});
      }
      if (!download_fail_->Push(std::move(failed), st)) return;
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

  // Work that failed again waits, so that a range that keeps failing is not
  // asked for ten times a second; other files go on meanwhile. While the
  // network is in trouble every retry waits a little more, so that failures
  // do not come back as fast as they are reported.
  void Retry(const MetaEntry* e, bool slowed, Supervisor& sup, RetryBackOff<const MetaEntry*>& back_off,
             tools::Queue<GroupingMessage>& re_download, tools::Queue<const MetaEntry*>& re_verify) {
    auto deliver = [e, &re_download, &re_verify] {
      if (e->SizeUncompressed == 0) {
        re_verify.Add(e);
      } else {
        re_download.Add(WholeFile(*e));
      }
    };
    Clock::Duration wait = back_off.Next(e);
    if (slowed) wait += kProblemPause;
    if (wait > Clock::Duration::zero()) {
      sup.After(wait, deliver);
    } else {
      deliver();
    }
  }

  void Supervise(std::stop_token st, tools::Queue<GroupingMessage>& re_download,
                 tools::Queue<const MetaEntry*>& re_verify) {
    int download_failed = 0;
    int download_succeed = 0;
    bool problem = false;
    if (files_in_queue_ == 0) Finish();
    Supervisor sup(*opt_.clock);
    RetryBackOff<const MetaEntry*> back_off(*opt_.clock, opt_.retry_delay_cap);
    auto retry = [&](const MetaEntry* e, bool slowed) { Retry(e, slowed, sup, back_off, re_download, re_verify); };
    std::set<const MetaEntry*> failed_verify, failed_download;
    sup.On<Entries>(verify_ok_, [&](Entries done) {
      for (const MetaEntry* e : done) {
        if (opt_.second_chance) log::Debug("Verified: %s", e->Path);
        Done();
      }
    });
    sup.On<Entries>(download_ok_, [&](Entries done) {
      for (const MetaEntry* e : done) {
        if (opt_.second_chance) log::Debug("Downloaded: %s", e->Path);
        ++download_succeed;
        Done();
      }
    });
    sup.On<const MetaEntry*>(verify_fail_, [&](const MetaEntry* e) {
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
      retry(e, false);
    });
    sup.On<FailedGroup>(download_fail_, [&](FailedGroup g) {
      ++download_failed;
      for (const Failed& f : g) {
        const MetaEntry* e = f.msg.src;
        // Only a file that failed itself spends a chance.
        if (opt_.second_chance && f.tried) {
          if (!failed_download.insert(e).second) {
            log::Error("Download failed: %v", EntryForm(*e));
            GiveUp();
            continue;
          }
          log::Error(e->SizeUncompressed == 0 ? "Download failed, try verify: %v" : "Download failed, try again: %v",
                     EntryForm(*e));
        }
        retry(e, problem);
      }
    });
    sup.On<Error>(fatal_, [&](Error err) {
      if (!result_) result_ = err;
      local_->request_stop();
    });
    sup.Every(opt_.supervisor_tick, [&] {
      bool now_problem = download_failed > kProblemFailures && download_succeed == 0;
      if (now_problem && !problem) log::Error("Download problems have begun");
      if (!now_problem && problem) log::Info("Download returned to normal");
      problem = now_problem;
      download_failed = 0;
      download_succeed = 0;
    });
    sup.Run(st);
  }

  std::stop_token ctx_;
  net::HttpClient& http_;
  ProgressReceiver* progress_;
  const Meta& meta_;
  std::string dst_dir_;
  std::string pack_url_;
  PipelineOptions opt_;
  SafeDir root_;
  LinkedStopSource* local_ = nullptr;

  ChanPtr<Entries> verify_in_;
  ChanPtr<const MetaEntry*> verify_fail_;
  ChanPtr<Entries> verify_ok_;
  ChanPtr<Group> group_in_;
  ChanPtr<Group> download_in_;
  ChanPtr<FailedGroup> download_fail_;
  ChanPtr<Entries> download_ok_;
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
