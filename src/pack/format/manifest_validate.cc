// A manifest comes from the network: nothing in it may steer a write
// outside the install folder or make the pipeline retry a file forever.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "pack/format/manifest.h"
#include "platform/fs/path_safety.h"
#include "base/gofmt.h"

namespace nubrix::pack {

namespace {

// Checks a decoded manifest and stops at the first entry that breaks a rule. One pass over the
// entries checks paths, file and folder clashes, chunk layout and size sums, and collects the pack
// range of each non-empty file. A sort of those ranges then exposes entries that claim the same
// bytes.
constexpr size_t kHashSize = 32;

Error Invalid(size_t index, const MetaEntry& e, const std::string& why) {
  return Errorf("invalid manifest: entry %d %q: %s", index, e.Path, why);
}

// Stores the wrapped sum even when it returns true, so callers must drop the result then.
bool AddOverflows(uint64_t a, uint64_t b, uint64_t* sum) { return __builtin_add_overflow(a, b, sum); }

// Half-open span [begin, end) of pack offsets; index points back to the entry for error texts.
struct Range {
  uint64_t begin, end;
  size_t index;
};

}  // namespace

Error ValidateMeta(const Meta& meta) {
  std::set<std::string> files;
  std::set<std::string> folders;
  std::vector<Range> ranges;
  for (size_t i = 0; i < meta.Entries.size(); ++i) {
    const MetaEntry& e = meta.Entries[i];
    if (Error err = CheckEntryPath(e.Path)) return Invalid(i, e, err.Text());

    std::string path = EntryPathKey(e.Path);
    if (!files.insert(path).second) return Invalid(i, e, "path listed twice");
    if (folders.contains(path)) return Invalid(i, e, "path is both a file and a folder");
    // Records each parent folder: "a/b/c" yields "a" and "a/b". Together with the folders lookup
    // above, this catches a clash whichever of the two paths is listed first.
    for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
      std::string parent = path.substr(0, slash);
      if (files.contains(parent)) return Invalid(i, e, "path is both a file and a folder");
      folders.insert(std::move(parent));
    }

    // An empty file owns no pack bytes, so it adds no range.
    if (e.SizeUncompressed == 0) {
      if (!e.Chunks.empty() || e.SizeCompressed != 0) return Invalid(i, e, "empty file with chunks");
      continue;
    }
    if (e.Chunks.empty()) return Invalid(i, e, "file without chunks");
    uint64_t total_u = 0, total_c = 0;
    // Starting from the first chunk's own offset lets a file begin anywhere; later chunks must
    // follow without gaps. Offset 100 with size 50 requires the next chunk at 150.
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
    // Comparing neighbours is enough, as ranges are sorted, never empty, and the loop returns at
    // the first overlap. Touching ranges such as [0, 50) and [50, 80) pass.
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
