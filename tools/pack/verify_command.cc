// `nubrix-pack verify`: does a folder hold exactly what a manifest says?
// Checks every file's size and every chunk's hash; files in the folder that
// the build does not list are reported apart (they do not make it fail).
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "base/cpus.h"
#include "commands.h"
#include "scan_folder.h"
#include "file_hash.h"
#include "pack/format/manifest.h"
#include "platform/fs/path_safety.h"
#include "base/gofmt.h"
#include "base/u8path.h"

namespace nubrix::packtool {

namespace fs = std::filesystem;
using tools::PathString;
using tools::U8Path;

namespace {

// "" when the file matches its entry, else what is wrong with it.
std::string CheckFile(const fs::path& root, const pack::MetaEntry& e, std::vector<uint8_t>& buf) {
  // A path that can't be resolved counts as this entry's problem, so the other entries are still
  // checked.
  auto resolved = pack::ResolveInstallPath(root, e.Path);
  if (resolved.err) return resolved.err.Text();
  const fs::path& p = resolved.value;
  std::error_code ec;
  auto st = fs::status(p, ec);
  if (ec || !fs::exists(st)) return "missing";
  if (!fs::is_regular_file(st)) return "not a regular file";
  uint64_t size = fs::file_size(p, ec);
  if (ec) return ec.message();
  // Compared before any reading, so a wrong length costs no hashing; an entry without chunks is
  // decided by this alone.
  if (size != e.SizeUncompressed) return Sprintf("size %d, want %d", size, e.SizeUncompressed);
  std::ifstream in(p, std::ios::binary);
  if (!in) return "cannot be opened";
  Sha256 hash;
  for (size_t k = 0; k < e.Chunks.size(); ++k) {
    uint64_t left = e.Chunks[k].SizeUncompressed;
    // Reads at most buf.size() bytes at a time: a 2.5 MiB chunk takes three reads with a 1 MiB
    // buffer. buf must not be empty, or left would never shrink.
    while (left > 0) {
      size_t n = static_cast<size_t>(std::min<uint64_t>(left, buf.size()));
      in.read(reinterpret_cast<char*>(buf.data()), static_cast<std::streamsize>(n));
      if (static_cast<size_t>(in.gcount()) != n) return "read failed";
      hash.Update(std::span(buf.data(), n));
      left -= n;
    }
    // The same hash object serves the chunks in turn, so this relies on Finish leaving it ready
    // for the next one.
    Digest d = hash.Finish();
    if (!std::equal(d.begin(), d.end(), e.Chunks[k].Hash.begin(), e.Chunks[k].Hash.end())) {
      // The offset is the whole size less what remains from chunk k on: with three 1 MiB chunks, k
      // = 2 gives 3 - 1 = 2 MiB.
      return Sprintf("chunk %d damaged (file offset %d)", k, e.GetUncompressedSize(0) - e.GetUncompressedSize(k));
    }
  }
  return "";
}

}  // namespace

// Returns 2 for bad arguments, 1 when the check can't be carried out or an entry is bad, else 0.
int RunVerify(const Args& args, std::ostream& out, std::ostream& err) {
  if (args.positional.size() != 3) {
    err << "usage: nubrix-pack verify <meta> <folder> [--threads T]\n";
    return 2;
  }
  auto threads = args.GetInt("threads", static_cast<int64_t>(UsableCpus()));
  if (threads.err || threads.value < 1 || threads.value > 256) {
    err << "--threads must be between 1 and 256\n";
    return 2;
  }
  pack::Meta meta;
  if (Error e = meta.Load(args.positional[1])) {
    err << "read " << args.positional[1] << ": " << e.Text() << "\n";
    return 1;
  }
  if (Error e = pack::ValidateMeta(meta)) {
    err << e.Text() << "\n";
    return 1;
  }
  const fs::path root = U8Path(args.positional[2]);
  std::error_code ec;
  if (!fs::is_directory(root, ec)) {
    err << "not a folder: " << PathString(root) << "\n";
    return 1;
  }
  // One slot per entry, sized before the threads start: a thread writes only the slots it claimed,
  // so no lock is needed and the report keeps the manifest's order.
  std::vector<std::string> problems(meta.Entries.size());
  std::atomic<size_t> next{0};
  {
    // A jthread joins when destroyed, so leaving this block waits for the whole pool before
    // problems is read.
    std::vector<std::jthread> pool;
    for (int64_t t = 0; t < threads.value; ++t) {
      pool.emplace_back([&] {
        std::vector<uint8_t> buf(1 << 20);
        // next++ gives an index to one thread only. With 3 entries and 2 threads, 0, 1 and 2 are
        // checked, then 3 and 4 end the loops.
        for (size_t i = next++; i < meta.Entries.size(); i = next++) problems[i] = CheckFile(root, meta.Entries[i], buf);
      });
    }
  }
  size_t bad = 0;
  for (size_t i = 0; i < problems.size(); ++i) {
    if (problems[i].empty()) continue;
    ++bad;
    out << "bad " << meta.Entries[i].Path << ": " << problems[i] << "\n";
  }
  out << Sprintf("%d files checked, %d bad\n", meta.Entries.size(), bad);
  std::set<std::string> listed;
  for (const pack::MetaEntry& e : meta.Entries) listed.insert(e.Path);
  std::ostringstream skipped;  // links and special files are not the build's either
  auto scanned = ScanFolder(root, skipped);
  // Comes after the report, so bad entries are already listed if the scan fails, but the result is
  // 1 even when they all matched.
  if (scanned.err) {
    err << scanned.err.Text() << "\n";
    return 1;
  }
  size_t extra = 0;
  for (const SourceFile& f : scanned.value) {
    if (listed.contains(f.rel)) continue;
    ++extra;
    out << "not in the build " << f.rel << "\n";
  }
  if (extra > 0) out << Sprintf("%d files not in the build\n", extra);
  return bad == 0 ? 0 : 1;
}

}  // namespace nubrix::packtool
