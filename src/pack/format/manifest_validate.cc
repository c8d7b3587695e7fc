// A manifest comes from the network: nothing in it may steer a write
// outside the install folder or make the pipeline retry a file forever.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/ascii.h"
#include "base/gofmt.h"
#include "pack/format/manifest.h"
#include "platform/fs/path_safety.h"

namespace nubrix::pack {

namespace {

constexpr size_t kHashSize = 32;

Error Invalid(size_t index, const MetaEntry& e, const std::string& why) {
  return Errorf("invalid manifest: entry %d %q: %s", index, e.Path, why);
}

bool AddOverflows(uint64_t a, uint64_t b, uint64_t* sum) { return __builtin_add_overflow(a, b, sum); }

struct Range {
  uint64_t begin, end;
  size_t index;
};

// A set of views (of text that outlives it) in one flat table: a manifest
// has up to a million paths, and a node per path would cost more than the
// paths themselves.
class ViewSet {
 public:
  explicit ViewSet(size_t expected) : slots_(TableSize(expected)) {}

  // False when `v` was there already.
  bool Insert(std::string_view v) {
    if ((count_ + 1) * 2 > slots_.size()) Grow();
    const uint32_t hash = Hash(v);
    Slot& s = Find(v, hash);
    if (s.p) return false;
    s = Slot{v.data(), static_cast<uint32_t>(v.size()), hash};
    ++count_;
    return true;
  }
  bool Contains(std::string_view v) const { return const_cast<ViewSet*>(this)->Find(v, Hash(v)).p != nullptr; }

 private:
  struct Slot {
    const char* p = nullptr;
    uint32_t n = 0;  // paths are far shorter (CheckEntryPath)
    uint32_t hash = 0;
  };

  static size_t TableSize(size_t expected) {
    size_t size = 16;
    while (size < expected * 2) size <<= 1;
    return size;
  }
  static uint32_t Hash(std::string_view v) {
    const uint64_t h = std::hash<std::string_view>()(v);
    return static_cast<uint32_t>(h ^ (h >> 32));
  }

  // The slot holding `v`, or the empty one where it would go.
  Slot& Find(std::string_view v, uint32_t hash) {
    const size_t mask = slots_.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      Slot& s = slots_[i];
      if (!s.p || (s.hash == hash && std::string_view(s.p, s.n) == v)) return s;
    }
  }

  void Grow() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    for (const Slot& s : old) {
      if (s.p) Find(std::string_view(s.p, s.n), s.hash) = s;
    }
  }

  std::vector<Slot> slots_;
  size_t count_ = 0;
};

}  // namespace

Error ValidateMeta(const Meta& meta) {
  // Every entry's path as EntryPathKey gives it, one after another in one
  // buffer that never moves, so that the sets below hold views of it.
  size_t key_bytes = 0;
  for (const MetaEntry& e : meta.Entries) key_bytes += e.Path.size();
  std::string keys;
  keys.reserve(key_bytes);
  const bool fold = EntryPathsIgnoreCase();
  ViewSet files(meta.Entries.size()), folders(16);
  std::string_view last_folder;
  std::vector<Range> ranges;
  ranges.reserve(meta.Entries.size());
  for (size_t i = 0; i < meta.Entries.size(); ++i) {
    const MetaEntry& e = meta.Entries[i];
    if (Error err = CheckEntryPath(e.Path)) return Invalid(i, e, err.Text());

    const size_t at = keys.size();
    for (char ch : e.Path) keys.push_back(ch == '\\' ? '/' : fold ? AsciiLower(ch) : ch);
    const std::string_view path = std::string_view(keys).substr(at);
    if (!files.Insert(path)) return Invalid(i, e, "path listed twice");
    if (folders.Contains(path)) return Invalid(i, e, "path is both a file and a folder");
    // Files of one folder come in a run: its parents were looked at with
    // the run's first file, and only the run's own files came since.
    const size_t cut = path.rfind('/');
    const std::string_view folder = path.substr(0, cut == std::string_view::npos ? 0 : cut);
    if (folder != last_folder) {
      for (size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
        const std::string_view parent = path.substr(0, slash);
        if (files.Contains(parent)) return Invalid(i, e, "path is both a file and a folder");
        folders.Insert(parent);
      }
      last_folder = folder;
    }

    if (e.SizeUncompressed == 0) {
      if (!e.Chunks.empty() || e.SizeCompressed != 0) return Invalid(i, e, "empty file with chunks");
      continue;
    }
    if (e.Chunks.empty()) return Invalid(i, e, "file without chunks");
    uint64_t total_u = 0, total_c = 0;
    uint64_t next = e.Chunks.front().PackOffset;
    for (size_t k = 0; k < e.Chunks.size(); ++k) {
      const MetaChunk& c = e.Chunks[k];
      if (c.Hash.size() != kHashSize) return Invalid(i, e, Sprintf("chunk %d: hash of %d bytes", k, c.Hash.size()));
      if (c.SizeUncompressed == 0 || c.SizeCompressed == 0) return Invalid(i, e, Sprintf("chunk %d: empty", k));
      if (c.PackOffset != next) return Invalid(i, e, Sprintf("chunk %d: not right after the previous chunk", k));
      if (AddOverflows(c.PackOffset, c.SizeCompressed, &next) || AddOverflows(total_u, c.SizeUncompressed, &total_u) ||
          AddOverflows(total_c, c.SizeCompressed, &total_c)) {
        return Invalid(i, e, Sprintf("chunk %d: sizes overflow", k));
      }
    }
    if (total_u != e.SizeUncompressed) return Invalid(i, e, "chunk sizes disagree with the file size");
    if (total_c != e.SizeCompressed) return Invalid(i, e, "chunk sizes disagree with the compressed size");
    ranges.push_back(Range{e.Chunks.front().PackOffset, next, i});
  }
  std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.begin < b.begin; });
  for (size_t k = 1; k < ranges.size(); ++k) {
    if (ranges[k].begin < ranges[k - 1].end) {
      const MetaEntry& e = meta.Entries[ranges[k].index];
      return Invalid(ranges[k].index, e,
                     Sprintf("chunks overlap those of entry %d %q", ranges[k - 1].index,
                             meta.Entries[ranges[k - 1].index].Path));
    }
  }
  return {};
}

}  // namespace nubrix::pack
