/*
 * Compares files on disk with their manifest entries, cheapest test first: a stat settles kind,
 * links and size before any content is hashed.
 */
#include "pack/content/content_match.h"

#include "pack/content/content_verify.h"

namespace nubrix::pack {

Error MatchEntry(const SafeDir& dir, const MetaEntry& entry, std::stop_token st) {
  auto [info, serr] = dir.Stat(entry.Path);
  if (serr) return serr;
  if (info.kind != platform::EntryInfo::kFile || info.links != 1) return Error("not a regular file");
  if (info.size != entry.SizeUncompressed) return Error("size differs");
  // An empty file is settled by its size; its chunk list is not looked at.
  if (entry.SizeUncompressed == 0) return {};
  VerifyResult v = VerifyFile(dir, entry.Path, entry.Chunks, nullptr, st);
  if (v.err) return v.err;
  // Chunks that cover less than the file leave bytes nobody checked.
  if (v.index != entry.Chunks.size() || v.offset != entry.SizeUncompressed) return Error("invalid chunk hash");
  return {};
}

Error MatchAll(const SafeDir& dir, const Meta& meta, std::stop_token st) {
  for (const MetaEntry& e : meta.Entries) {
    // A cancellation is no verdict on this entry, so it goes up without the path.
    if (Error err = MatchEntry(dir, e, st)) return err.Is<CancelError>() ? err : err.Wrap(e.Path);
  }
  // Also reached when the manifest has no entries.
  return {};
}

}  // namespace nubrix::pack
