// `nubrix-pack patch`: the step from one build of a game to the next, laid
// out as the service serves it beside the old build:
// <out>/<from>/<os>-<arch>-patch.json, .meta and .contents. Changed files
// get BSDIFF40 patches, new files are cut into chunks as a build would cut
// them, removed files are listed and unchanged files are left out.
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "base/build_info.h"
#include "bsdiff_diff.h"
#include "chunk_pipeline.h"
#include "base/cpus.h"
#include "commands.h"
#include "platform/fs/path_safety.h"
#include "pack/patch_format/patch_manifest.h"
#include "progress_line.h"
#include "scan_folder.h"
#include "base/gofmt.h"
#include "base/u8path.h"

namespace nubrix::packtool {

namespace fs = std::filesystem;
using tools::PathString;
using tools::U8Path;

namespace {

constexpr char kPatchUsage[] =
    "usage: nubrix-pack patch <old-build> <new-build> <out> --from <id> --to <id> [--threads T]\n"
    "                         [--memory BYTES] [--chunk-size N] [--level L] [--os OS] [--arch ARCH]\n";

// Reads exactly the `size` bytes that the folder scan recorded. A file that has shrunk since then
// gives a short count and an error, so a diff is not made from partly filled data.
Result<std::vector<uint8_t>> ReadWhole(const fs::path& p, uint64_t size) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return Errorf("open %s: failed", PathString(p));
  std::vector<uint8_t> data(size);
  in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(size));
  if (static_cast<uint64_t>(in.gcount()) != size) return Errorf("read %s: the file changed while being read", PathString(p));
  return data;
}

Result<Digest> HashFile(const fs::path& p) { return tools::Sha256file(PathString(p)); }

// Memory given out to diffs running at once. A diff asks for at most the
// whole budget (one that needs more is made in windows that fit it) and
// waits until that much is free.
class MemoryBudget {
 public:
  explicit MemoryBudget(uint64_t total) : total_(total) {}
  uint64_t total() const { return total_; }
  // Blocks until the wanted bytes are free and returns the number really reserved, which the
  // caller must hand back through Give. The request is cut to the total first, because a larger
  // one could never be met and would wait for good. With a total of 48 MiB, a request for 60 MiB
  // becomes 48 MiB and is granted once nothing else is held.
  uint64_t Take(uint64_t want) {
    want = std::min(want, total_);
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return used_ + want <= total_; });
    used_ += want;
    return want;
  }
  void Give(uint64_t n) {
    {
      std::lock_guard lk(mu_);
      used_ -= n;
    }
    // Waiters want different amounts, so all are woken: one alone might still not fit while
    // another would.
    cv_.notify_all();
  }

 private:
  uint64_t total_;
  uint64_t used_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
};

// One changed file on its way through DiffAll. The pointers lead into the scan results, which must
// outlive the job and not be resized. A worker fills in `patch`, `err` and `note`; the thread that
// called DiffAll reads them only after it has seen `done`.
struct DiffJob {
  const SourceFile* old_file;
  const SourceFile* new_file;
  pack::MetaPatchEntry entry;
  std::vector<uint8_t> patch;
  Error err;
  // Read and set under DiffAll's mutex, which also makes the worker's other writes to the job
  // visible to the reader.
  bool done = false;
  std::string note;  // how the diff was made, when not the usual way
};

// Memory the run needs beside its diffs: the program, the lists of both
// builds' files, the manifest being made.
constexpr uint64_t kRunReserve = 16 << 20;

// Reads parts of a file for a windowed diff.
ReadAt FileReader(std::ifstream& in, const fs::path& p) {
  // The stream and the path are captured by reference, so both must outlive the returned function.
  // The stream's position is shared too: calls on one reader must not overlap.
  return [&in, p](uint64_t offset, std::span<uint8_t> buf) -> Error {
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(reinterpret_cast<char*>(buf.data()), static_cast<std::streamsize>(buf.size()));
    // A failed read leaves the stream's error state set, so later reads through the same function
    // fail as well.
    if (!in || static_cast<size_t>(in.gcount()) != buf.size()) {
      return Errorf("read %s: the file changed while being read", PathString(p));
    }
    return {};
  };
}

// A diff too large for the budget, made in windows that fit it.
Result<std::vector<uint8_t>> DiffInWindows(DiffJob& j, uint64_t budget) {
  // A window of 0 means that the budget is too small even for a windowed diff; the job then fails
  // and ends the run.
  uint64_t window = DiffWindowFor(budget);
  if (window == 0) return Error("not enough memory for a diff");
  j.note = Sprintf("diff %s: %d bytes against %d do not fit in %d bytes of memory at once; diffed in windows of %d bytes",
                   j.new_file->rel, j.new_file->size, j.old_file->size, budget, window);
  std::ifstream old_in(j.old_file->path, std::ios::binary), new_in(j.new_file->path, std::ios::binary);
  if (!old_in) return Errorf("open %s: failed", PathString(j.old_file->path));
  if (!new_in) return Errorf("open %s: failed", PathString(j.new_file->path));
  return MakeWindowedBsdiff(FileReader(old_in, j.old_file->path), j.old_file->size,
                            FileReader(new_in, j.new_file->path), j.new_file->size, window);
}

// Diffs the jobs on `threads` threads; hands each finished patch to
// `sink` in job order, so the contents file is written front to back.
Error DiffAll(std::vector<DiffJob>& jobs, int threads, uint64_t memory, ProgressLine& progress,
              const std::function<Error(DiffJob&)>& sink) {
  // RunPatch accepts no less than 64 MiB, so the subtraction can't wrap: at that minimum, 48 MiB
  // are left for the diffs.
  MemoryBudget budget(memory - kRunReserve);
  std::mutex mu;
  std::condition_variable cv;
  // Jobs are claimed in index order under `mu`. Whenever job i has been claimed, all jobs before
  // it have been too, and the loop that waits for them in order relies on this.
  size_t next = 0;
  bool stop = false;
  auto work = [&] {
    for (;;) {
      size_t i;
      {
        std::lock_guard lk(mu);
        if (stop || next == jobs.size()) return;
        i = next++;
      }
      DiffJob& j = jobs[i];
      const uint64_t need = DiffMemory(j.old_file->size, j.new_file->size);
      Error err;
      std::vector<uint8_t> patch;
      // Taking the whole budget waits until every other diff has given its share back, so a
      // windowed diff runs alone, and others wait until it is finished.
      if (need > budget.total()) {
        uint64_t held = budget.Take(budget.total());
        auto r = DiffInWindows(j, held);
        err = r.err;
        patch = std::move(r.value);
        budget.Give(held);
      } else {
        // Reserved before either file is read, since the two buffers already take memory that the
        // reservation has to cover.
        uint64_t held = budget.Take(need);
        auto [old_data, oerr] = ReadWhole(j.old_file->path, j.old_file->size);
        err = oerr;
        if (!err) {
          auto [new_data, nerr] = ReadWhole(j.new_file->path, j.new_file->size);
          err = nerr;
          if (!err) {
            auto r = MakeBsdiff(old_data, new_data, threads);
            err = r.err;
            patch = std::move(r.value);
          }
        }
        // The old file's buffer goes before the reservation does; the new file's went at the end
        // of its scope. Giving first would let another diff start while this memory is still in
        // use.
        old_data = {};
        budget.Give(held);
      }
      {
        std::lock_guard lk(mu);
        j.patch = std::move(patch);
        j.err = err;
        j.done = true;
        // No new jobs are claimed after a failure, but those already claimed still finish and set
        // `done`. If job 5 fails while 3 and 4 are running, the loop below still gets 3 and 4,
        // then reaches 5 and reports it, without waiting for a job nobody took.
        if (err) stop = true;
      }
      cv.notify_all();
    }
  };
  std::vector<std::jthread> pool;
  for (int t = 0; t < threads; ++t) pool.emplace_back(work);
  Error result;
  for (size_t i = 0; i < jobs.size() && !result; ++i) {
    {
      std::unique_lock lk(mu);
      // A job finished early waits here for its turn: if job 2 is done before job 1, its patch
      // stays in memory until job 1 has gone to `sink`.
      cv.wait(lk, [&] { return jobs[i].done; });
    }
    if (jobs[i].err) {
      result = Errorf("diff %s: %s", jobs[i].new_file->rel, jobs[i].err.Text());
      break;
    }
    result = sink(jobs[i]);
    // Frees the patch once it is written, so that the patches of the whole run don't pile up in
    // memory.
    jobs[i].patch = {};
    progress.Add(1, jobs[i].new_file->size);
  }
  {
    // After a failure of `sink` the workers don't know of it yet; this keeps them from claiming
    // the remaining jobs. They are joined when `pool` is destroyed on return, before the mutex,
    // condition variable and budget they use, which were declared earlier.
    std::lock_guard lk(mu);
    stop = true;
  }
  return result;
}

}  // namespace

// Returns 2 for unusable arguments and 1 for a failure while working. Nothing is written to disk
// until the arguments are checked, both folders are scanned and the files are compared.
int RunPatch(const Args& args, std::ostream& out, std::ostream& err) {
  if (args.positional.size() != 4) {
    err << kPatchUsage;
    return 2;
  }
  for (const char* opt : {"from", "to"}) {
    if (!args.Has(opt)) {
      err << "missing option --" << opt << "\n" << kPatchUsage;
      return 2;
    }
  }
  const fs::path old_root = U8Path(args.positional[1]);
  const fs::path new_root = U8Path(args.positional[2]);
  const fs::path out_root = U8Path(args.positional[3]);
  const std::string from = args.Get("from"), to = args.Get("to");
  const std::string os = args.Get("os", std::string(build_info::kOs));
  const std::string arch = args.Get("arch", std::string(build_info::kArch));
  // These words become parts of folder and file names or of the step's id, so a separator in one
  // of them could move the output to another folder.
  for (const std::string& word : {from, to, os, arch}) {
    if (pack::CheckEntryPath(word) || word.find_first_of("/\\") != std::string::npos) {
      err << Sprintf("not usable as a file name: %q\n", word);
      return 2;
    }
  }
  if (from == to) {
    err << "--from and --to name the same build\n";
    return 2;
  }
  auto threads = args.GetInt("threads", static_cast<int64_t>(UsableCpus()));
  auto memory = args.GetSize("memory", uint64_t{2} << 30);
  auto chunk_size = args.GetSize("chunk-size", 1 << 20);
  auto level = args.GetInt("level", 3);
  for (const Error* e : {&threads.err, &memory.err, &chunk_size.err, &level.err}) {
    if (*e) {
      err << e->Text() << "\n";
      return 2;
    }
  }
  if (threads.value < 1 || threads.value > 256 || memory.value < (64 << 20) || chunk_size.value == 0 ||
      chunk_size.value > (uint64_t{1} << 30)) {
    err << "--threads must be 1 to 256, --memory at least 64M, --chunk-size 1 byte to 1 GiB\n";
    return 2;
  }
  for (const fs::path& p : {old_root, new_root}) {
    if (!fs::is_directory(p)) {
      err << "not a folder: " << PathString(p) << "\n";
      return 1;
    }
  }
  const fs::path step_dir = out_root / U8Path(from);
  // Output placed inside a build's folder would be taken for files of that build by a later scan.
  if (Inside(step_dir, old_root) || Inside(step_dir, new_root)) {
    err << "the output must not be inside a folder being compared\n";
    return 2;
  }

  auto old_scan = ScanFolder(old_root, err);
  auto new_scan = ScanFolder(new_root, err);
  for (const Error* e : {&old_scan.err, &new_scan.err}) {
    if (*e) {
      err << e->Text() << "\n";
      return 1;
    }
  }
  // The map, the jobs and `added` hold pointers into the two scan results, which therefore stay
  // unchanged until the end of the run.
  std::map<std::string, const SourceFile*> old_by_path;
  for (const SourceFile& f : old_scan.value) old_by_path[f.rel] = &f;

  pack::MetaPatch meta;
  meta.Info.Id = from + "-" + to;
  meta.Info.Time = NowUnix();
  meta.Info.CompressionAlgorithm = 1;
  std::vector<DiffJob> jobs;
  std::vector<const SourceFile*> added;
  for (const SourceFile& f : new_scan.value) {
    auto it = old_by_path.find(f.rel);
    if (it == old_by_path.end() || it->second->size > kMaxDiffSource) {
      // Files too large to index go whole, as a new file over the old one.
      added.push_back(&f);
      continue;
    }
    const SourceFile& o = *it->second;
    auto [nh, nerr] = HashFile(f.path);
    auto [oh, oerr] = HashFile(o.path);
    if (nerr || oerr) {
      err << (nerr ? nerr : oerr).Text() << "\n";
      return 1;
    }
    // Size and hash decide alone: a file whose time differs but whose bytes are equal gets no
    // entry.
    if (o.size == f.size && nh == oh) continue;  // unchanged
    DiffJob j{&o, &f, {}, {}, {}, false, {}};
    j.entry.SetPath(f.rel);
    j.entry.SourceSize = o.size;
    j.entry.SourceHash.assign(oh.begin(), oh.end());
    j.entry.TargetSize = f.size;
    j.entry.TargetHash.assign(nh.begin(), nh.end());
    j.entry.TargetTime = f.time;
    jobs.push_back(std::move(j));
  }
  std::map<std::string, bool> in_new;
  for (const SourceFile& f : new_scan.value) in_new[f.rel] = true;
  for (const SourceFile& f : old_scan.value) {
    // Looked up in the full new scan, not in the jobs or `added`, so unchanged files aren't listed
    // as removed.
    if (!in_new.contains(f.rel)) {
      pack::MetaPatchRemove r;
      r.SetPath(f.rel);
      meta.RemoveEntries.push_back(r);
    }
  }

  std::error_code ec;
  fs::create_directories(step_dir, ec);
  if (ec) {
    err << "create " << PathString(step_dir) << ": " << ec.message() << "\n";
    return 1;
  }
  const fs::path json_path = step_dir / U8Path(pack::PatchFileName(os, arch, "json"));
  const fs::path meta_path = step_dir / U8Path(pack::PatchFileName(os, arch, "meta"));
  const fs::path contents_path = step_dir / U8Path(pack::PatchFileName(os, arch, "contents"));
  const fs::path json_tmp = U8Path(PathString(json_path) + ".tmp");
  const fs::path meta_tmp = U8Path(PathString(meta_path) + ".tmp");
  const fs::path contents_tmp = U8Path(PathString(contents_path) + ".tmp");

  std::ofstream contents(contents_tmp, std::ios::binary | std::ios::trunc);
  if (!contents) {
    err << "create " << PathString(contents_tmp) << ": failed\n";
    return 1;
  }
  // Where the next bytes land in the contents file. Patches come first, in job order, then the
  // chunks of new files: after patches of 300 and 200 bytes, which start at 0 and 300, the first
  // chunk starts at 500.
  uint64_t offset = 0;
  auto write = [&](std::span<const uint8_t> d) -> Error {
    contents.write(reinterpret_cast<const char*>(d.data()), static_cast<std::streamsize>(d.size()));
    if (!contents) return Errorf("write %s: failed", PathString(contents_tmp));
    offset += d.size();
    return {};
  };

  ProgressLine progress(err, "patch", jobs.size() + added.size());
  // DiffAll calls this function on the present thread, not on its workers, so `offset`, `meta` and
  // the contents stream need no lock here.
  Error failed = DiffAll(jobs, static_cast<int>(threads.value), memory.value, progress, [&](DiffJob& j) -> Error {
    if (!j.note.empty()) out << j.note << "\n";
    // Must be taken before the write, which moves `offset` past the patch.
    j.entry.DiffOffset = offset;
    j.entry.DiffSize = j.patch.size();
    if (Error e = write(j.patch)) return e;
    meta.RegisterPatchFile(j.entry);
    return {};
  });

  if (!failed) {
    std::vector<fs::path> paths;
    std::vector<uint64_t> sizes;
    for (const SourceFile* f : added) {
      pack::MetaEntry e;
      e.SetPath(f->rel);
      e.Time = f->time;
      e.SizeUncompressed = f->size;
      // Pushed in step with `paths` and `sizes`, so that a chunk's `file` index finds its entry
      // here.
      meta.NewEntries.push_back(std::move(e));
      paths.push_back(f->path);
      sizes.push_back(f->size);
    }
    ChunkOptions options{chunk_size.value, static_cast<int>(level.value), static_cast<int>(threads.value)};
    // No file has this index, so the first chunk counts as the start of a file.
    size_t last_file = SIZE_MAX;
    failed = CompressFiles(paths, sizes, options, [&](const CompressedChunk& c) -> Error {
      // The manifest keeps the compressed size in 32 bits; a larger one would be cut short by the
      // cast below.
      if (c.data.size() > UINT32_MAX) return Error("compressed chunk too large");
      pack::MetaChunk chunk;
      chunk.Hash.assign(c.hash.begin(), c.hash.end());
      chunk.PackOffset = offset;
      chunk.SizeUncompressed = c.size_uncompressed;
      chunk.SizeCompressed = static_cast<uint32_t>(c.data.size());
      if (Error e = write(c.data)) return e;
      pack::MetaEntry& e = meta.NewEntries[c.file];
      e.Chunks.push_back(std::move(chunk));
      e.SizeCompressed += c.data.size();
      if (c.file != last_file) {
        progress.Add(1, 0);
        last_file = c.file;
      }
      progress.Add(0, c.size_uncompressed);
      return {};
    });
    // Register the new files only now that their chunks are known.
    pack::MetaEntries entries = std::move(meta.NewEntries);
    // A moved-from list isn't sure to be empty, so it is cleared before the entries are
    // registered.
    meta.NewEntries.clear();
    for (const pack::MetaEntry& e : entries) meta.RegisterNewFile(e);
  }
  progress.Finish();
  contents.close();
  // Bytes still buffered are written only by the close, so a full disk may show up no earlier than
  // here.
  if (!failed && !contents) failed = Errorf("write %s: failed", PathString(contents_tmp));
  if (!failed) failed = pack::ValidateMetaPatch(meta);
  if (!failed) failed = meta.Write(PathString(meta_tmp));
  if (!failed) failed = pack::PatchDescription{from, to, ""}.Save(PathString(json_tmp));
  // The description goes in place last: an agent that finds it finds the
  // whole step.
  if (!failed) {
    fs::rename(contents_tmp, contents_path, ec);
    if (!ec) fs::rename(meta_tmp, meta_path, ec);
    if (!ec) fs::rename(json_tmp, json_path, ec);
    if (ec) failed = Errorf("rename: %s", ec.message());
  }
  if (failed) {
    // Names that were never made or were already renamed are no error here, and `ec` can be reused
    // because its message is already in `failed`.
    for (const fs::path& p : {contents_tmp, meta_tmp, json_tmp}) fs::remove(p, ec);
    err << "patch failed: " << failed.Text() << "\n";
    return 1;
  }
  out << Sprintf("patch %s -> %s: %d patched (%d bytes of patches), %d new, %d removed\n  %s\n  %s\n  %s\n", from, to,
                 meta.PatchEntries.size(), meta.Info.DiffSize, meta.NewEntries.size(), meta.RemoveEntries.size(),
                 PathString(json_path), PathString(meta_path), PathString(contents_path));
  return 0;
}

}  // namespace nubrix::packtool
