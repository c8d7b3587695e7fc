// `nubrix-pack build`: the build layout the service serves is
// <out>/<build>/<os>-<arch>.meta beside <out>/<build>/<os>-<arch>.contents,
// each file's chunks back to back in the contents file in manifest order.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <zstd.h>

#include "base/build_info.h"
#include "chunk_pipeline.h"
#include "progress_line.h"
#include "scan_folder.h"
#include "base/cpus.h"
#include "commands.h"
#include "pack/format/manifest.h"
#include "platform/fs/path_safety.h"
#include "base/gofmt.h"
#include "base/u8path.h"

namespace nubrix::packtool {

namespace fs = std::filesystem;
using tools::PathString;
using tools::U8Path;

int RunBuild(const Args& args, std::ostream& out, std::ostream& err) {
  if (args.positional.size() == 3 && !args.Has("id")) {
    err << "missing option --id\n";
    return 2;
  }
  if (args.positional.size() != 3) {
    err << "usage: nubrix-pack build <folder> <out> --id <build> [--chunk-size N] [--level L] [--threads T]"
           " [--os OS] [--arch ARCH]\n";
    return 2;
  }
  const fs::path folder = U8Path(args.positional[1]);
  const fs::path out_root = U8Path(args.positional[2]);
  const std::string id = args.Get("id");
  const std::string os = args.Get("os", std::string(build_info::kOs));
  const std::string arch = args.Get("arch", std::string(build_info::kArch));
  for (const std::string& word : {id, os, arch}) {
    if (pack::CheckEntryPath(word) || word.find_first_of("/\\") != std::string::npos) {
      err << Sprintf("not usable as a file name: %q\n", word);
      return 2;
    }
  }
  auto chunk_size = args.GetSize("chunk-size", 1 << 20);
  auto level = args.GetInt("level", 3);
  auto threads = args.GetInt("threads", static_cast<int64_t>(UsableCpus()));
  for (const Error* e : {&chunk_size.err, &level.err, &threads.err}) {
    if (*e) {
      err << e->Text() << "\n";
      return 2;
    }
  }
  // A chunk's frame needs a window as large as the chunk, and the agent
  // decodes windows up to 128 MiB: a larger chunk would make a build no
  // agent can install.
  if (chunk_size.value == 0 || chunk_size.value > (uint64_t{128} << 20)) {
    err << "--chunk-size must be between 1 byte and 128 MiB\n";
    return 2;
  }
  if (level.value < ZSTD_minCLevel() || level.value > 22 || threads.value < 1 || threads.value > 256) {
    err << "--level must be a Zstandard level up to 22 and --threads between 1 and 256\n";
    return 2;
  }
  if (!fs::is_directory(folder)) {
    err << "not a folder: " << PathString(folder) << "\n";
    return 1;
  }
  const fs::path build_dir = out_root / U8Path(id);
  if (Inside(build_dir, folder)) {
    err << "the output must not be inside the folder being packed\n";
    return 2;
  }

  auto scanned = ScanFolder(folder, err);
  if (scanned.err) {
    err << scanned.err.Text() << "\n";
    return 1;
  }
  std::vector<SourceFile>& files = scanned.value;

  std::error_code ec;
  fs::create_directories(build_dir, ec);
  if (ec) {
    err << "create " << PathString(build_dir) << ": " << ec.message() << "\n";
    return 1;
  }
  const std::string base = os + "-" + arch;
  const fs::path contents_path = build_dir / U8Path(base + ".contents");
  const fs::path meta_path = build_dir / U8Path(base + ".meta");
  const fs::path contents_tmp = build_dir / U8Path(base + ".contents.tmp");
  const fs::path meta_tmp = build_dir / U8Path(base + ".meta.tmp");

  pack::Meta meta;
  meta.Info.Id = id;
  meta.Info.Time = NowUnix();
  meta.Info.CompressionAlgorithm = 1;  // Zstandard
  meta.Info.PacksCount = 1;
  meta.Info.FileChunkSize = static_cast<uint32_t>(chunk_size.value);
  std::vector<fs::path> paths;
  std::vector<uint64_t> sizes;
  for (const SourceFile& f : files) {
    meta.RegisterFile(f.rel, f.size, f.time);
    paths.push_back(f.path);
    sizes.push_back(f.size);
  }

  std::ofstream contents(contents_tmp, std::ios::binary | std::ios::trunc);
  if (!contents) {
    err << "create " << PathString(contents_tmp) << ": failed\n";
    return 1;
  }
  uint64_t offset = 0;
  ChunkOptions options{chunk_size.value, static_cast<int>(level.value), static_cast<int>(threads.value)};
  ProgressLine progress(err, "build", files.size());
  size_t last_file = SIZE_MAX;
  Error failed = CompressFiles(paths, sizes, options, [&](const CompressedChunk& c) -> Error {
    if (c.file != last_file) {
      progress.Add(1, 0);
      last_file = c.file;
    }
    progress.Add(0, c.size_uncompressed);
    if (c.data.size() > UINT32_MAX) return Error("compressed chunk too large");
    contents.write(reinterpret_cast<const char*>(c.data.data()), static_cast<std::streamsize>(c.data.size()));
    if (!contents) return Errorf("write %s: failed", PathString(contents_tmp));
    pack::MetaChunk chunk;
    chunk.Hash.assign(c.hash.begin(), c.hash.end());
    chunk.PackOffset = offset;
    chunk.SizeUncompressed = c.size_uncompressed;
    chunk.SizeCompressed = static_cast<uint32_t>(c.data.size());
    pack::MetaEntry& e = meta.Entries[c.file];
    e.Chunks.push_back(std::move(chunk));
    e.SizeCompressed += c.data.size();
    meta.Info.SizeCompressed += c.data.size();
    offset += c.data.size();
    return {};
  });
  progress.Finish();
  contents.close();
  if (!failed && !contents) failed = Errorf("write %s: failed", PathString(contents_tmp));
  if (!failed) failed = pack::ValidateMeta(meta);
  if (!failed) failed = meta.Write(PathString(meta_tmp));
  // The manifest goes in place last, so that nobody finds a manifest whose
  // contents file is not complete yet.
  if (!failed) {
    fs::rename(contents_tmp, contents_path, ec);
    if (!ec) fs::rename(meta_tmp, meta_path, ec);
    if (ec) failed = Errorf("rename: %s", ec.message());
  }
  if (failed) {
    fs::remove(contents_tmp, ec);
    fs::remove(meta_tmp, ec);
    err << "build failed: " << failed.Text() << "\n";
    return 1;
  }
  out << Sprintf("built %s: %d files, %d bytes, %d compressed\n  %s\n  %s\n", id, meta.Info.FilesCount,
                 meta.Info.SizeUncompressed, meta.Info.SizeCompressed, PathString(meta_path), PathString(contents_path));
  return 0;
}

}  // namespace nubrix::packtool
