// Builds BSDIFF40 patches by hand, so tests can say exactly which rule a
// patch breaks.
#pragma once

#include <bzlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pack/patch_format/bsdiff.h"

namespace nubrix::pack::testing {

struct Triple {
  int64_t add, copy, seek;
};

inline std::string Bz2(const std::string& data) {
  unsigned int cap = static_cast<unsigned int>(data.size() + data.size() / 100 + 1024);
  std::string out(cap, '\0');
  int rc = BZ2_bzBuffToBuffCompress(out.data(), &cap, const_cast<char*>(data.data()),
                                    static_cast<unsigned int>(data.size()), 9, 0, 0);
  if (rc != BZ_OK) return {};
  out.resize(cap);
  return out;
}

// The whole of a bzip2 stream, decoded (for looking into made patches).
inline std::string Bunzip2(const std::string& data) {
  std::string out;
  bz_stream bz{};
  if (BZ2_bzDecompressInit(&bz, 0, 0) != BZ_OK) return out;
  bz.next_in = const_cast<char*>(data.data());
  bz.avail_in = static_cast<unsigned int>(data.size());
  int rc = BZ_OK;
  while (rc == BZ_OK) {
    char buf[65536];
    bz.next_out = buf;
    bz.avail_out = sizeof buf;
    rc = BZ2_bzDecompress(&bz);
    out.append(buf, sizeof buf - bz.avail_out);
  }
  BZ2_bzDecompressEnd(&bz);
  return out;
}

inline std::string Int8(int64_t v) {
  uint8_t b[8];
  EncodeBsdiffInt(v, b);
  return std::string(reinterpret_cast<char*>(b), 8);
}

// A patch with the given blocks; `ctrl`, `diff` and `extra` are the
// compressed blocks as they go on the wire.
inline std::string RawPatch(const std::string& ctrl, const std::string& diff, const std::string& extra,
                            int64_t new_size, const std::string& magic = "BSDIFF40") {
  return magic + Int8(static_cast<int64_t>(ctrl.size())) + Int8(static_cast<int64_t>(diff.size())) +
         Int8(new_size) + ctrl + diff + extra;
}

inline std::string Controls(const std::vector<Triple>& triples) {
  std::string s;
  for (const Triple& t : triples) s += Int8(t.add) + Int8(t.copy) + Int8(t.seek);
  return s;
}

inline std::string MakePatch(const std::vector<Triple>& triples, const std::string& diff, const std::string& extra,
                             int64_t new_size) {
  return RawPatch(Bz2(Controls(triples)), Bz2(diff), Bz2(extra), new_size);
}

}  // namespace nubrix::pack::testing
