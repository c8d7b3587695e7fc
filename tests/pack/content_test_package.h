// Builds small packages in memory (manifest + contents bytes) the way the
// publisher tool lays them out, and reads folders back for comparison.
#pragma once

#include <unistd.h>
#include <zstd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "pack/content/content_sha256.h"
#include "pack/format/manifest.h"
#include "pack/format/progress.h"

namespace nubrix::pack::testing {

struct FileSpec {
  std::string path;
  std::string data;
  int64_t time = 1700000000;
};

struct Package {
  Meta meta;
  std::string contents;
};

inline std::string RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng() & 0xff);
  return s;
}

inline Package BuildPackage(const std::vector<FileSpec>& files, uint32_t chunk_size) {
  Package p;
  p.meta.Info.Id = "b1";
  for (const FileSpec& f : files) {
    MetaEntry e;
    e.Path = f.path;
    e.Time = f.time;
    e.SizeUncompressed = f.data.size();
    for (size_t off = 0; off < f.data.size(); off += chunk_size) {
      std::string piece = f.data.substr(off, chunk_size);
      std::string z(ZSTD_compressBound(piece.size()), '\0');
      size_t zn = ZSTD_compress(z.data(), z.size(), piece.data(), piece.size(), 1);
      z.resize(zn);
      Sha256 h;
      h.Update(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(piece.data()), piece.size()));
      Digest d = h.Finish();
      MetaChunk c;
      c.Hash.assign(d.begin(), d.end());
      c.PackOffset = p.contents.size();
      c.SizeUncompressed = static_cast<uint32_t>(piece.size());
      c.SizeCompressed = static_cast<uint32_t>(zn);
      p.contents += z;
      e.SizeCompressed += zn;
      e.Chunks.push_back(c);
    }
    p.meta.Info.SizeUncompressed += e.SizeUncompressed;
    p.meta.Info.SizeCompressed += e.SizeCompressed;
    p.meta.Info.FilesCount++;
    p.meta.Entries.push_back(std::move(e));
  }
  return p;
}

// Rewrites the frame of `c` (a single-segment frame with a one-byte content
// size, as a chunk under 256 bytes gets) in `contents` so that it asks for
// a 2 GiB window: same length, same data, a window no decoder here allows.
inline bool AskForAHugeWindow(std::string& contents, const MetaChunk& c) {
  const size_t fhd = c.PackOffset + 4;  // after the magic number
  if (c.SizeCompressed < 6 || (static_cast<uint8_t>(contents[fhd]) & 0xE0) != 0x20) return false;
  contents[fhd] = static_cast<char>(contents[fhd] & ~0x20);  // not a single segment: a window descriptor follows
  contents[fhd + 1] = static_cast<char>(21 << 3);             // window 2^(10+21)
  return true;
}

inline std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void WriteFile(const std::filesystem::path& p, const std::string& data) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << data;
}

// Counts what the pipeline reports.
class CountingProgress : public ProgressReceiver {
 public:
  void Add(ProgressMetric m) override {
    if (m.name == MetricVerified) verified += m.value;
    if (m.name == MetricReceived) received += m.value;
    if (m.name == MetricWritten) written += m.value;
  }
  void SetCalculator(ProgressCalculator c) override { calc = std::move(c); }
  std::atomic<uint64_t> verified{0}, received{0}, written{0};
  ProgressCalculator calc;
};

// A fresh folder under the system's temporary folder, removed afterwards.
class TempDir {
 public:
  TempDir() {
    static std::atomic<int> n{0};
    path_ = std::filesystem::temp_directory_path() /
            ("nubrix-content-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace nubrix::pack::testing
