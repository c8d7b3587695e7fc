// Applies each patch with the streaming BSDIFF40 reader and with the plain
// in-memory applier of reference_bspatch.h, and stops when one accepts
// what the other refuses or their outputs differ: refusing a valid patch
// is as much a fault as accepting a broken one.
//
// The first byte picks the form of the rest. Odd: two bytes of source
// length, two of expected new size, the source, then the patch as raw
// bytes (damaged bzip2 mostly, so it tests the refusals). Even: the patch
// is built from a list of triples, compressed here, so that most inputs
// are patches the reader must accept, with long runs of triples, seeks
// both ways and occasional breakage of one rule.
#include <bzlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "pack/patch_format/bsdiff.h"
#include "reference_bspatch.h"

namespace {

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t U8() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint16_t U16() { return static_cast<uint16_t>(U8() | (U8() << 8)); }
  std::string Bytes(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>(U8()));
    return s;
  }
  std::string Rest() {
    std::string s(reinterpret_cast<const char*>(data_ + pos_), size_ - pos_);
    pos_ = size_;
    return s;
  }
  bool Empty() const { return pos_ >= size_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

std::string Int8(int64_t v) {
  uint8_t b[8];
  nubrix::pack::EncodeBsdiffInt(v, b);
  return std::string(reinterpret_cast<char*>(b), 8);
}

std::string Bz2(const std::string& data) {
  unsigned int cap = static_cast<unsigned int>(data.size() + data.size() / 100 + 1024);
  std::string out(cap, '\0');
  if (BZ2_bzBuffToBuffCompress(out.data(), &cap, const_cast<char*>(data.data()),
                               static_cast<unsigned int>(data.size()), 1, 0, 0) != BZ_OK) {
    std::abort();
  }
  out.resize(cap);
  return out;
}

struct Case {
  std::string source, patch;
  int64_t expected = -1;
};

Case Raw(Input& in) {
  Case c;
  size_t source_len = in.U16();
  c.expected = in.U16();
  c.source = in.Bytes(source_len);
  c.patch = in.Rest();
  return c;
}

Case Built(Input& in) {
  Case c;
  c.source = in.Bytes(in.U16() % 4096);
  const size_t ops = in.U8() % 64;
  std::string ctrl, diff, extra;
  int64_t new_size = 0;
  for (size_t i = 0; i < ops && !in.Empty(); ++i) {
    const uint8_t kind = in.U8();
    int64_t add = in.U8(), copy = in.U8(), seek = static_cast<int8_t>(in.U8());
    if (kind & 1) add = 0;
    if (kind & 2) copy = 0;
    if (kind & 4) seek *= 64;
    // A run of the same triple: with add and copy zero, the runs that
    // diff programs write for striped data. Past 16,384 triples in all
    // the input only costs time.
    const size_t repeat = (kind & 8) ? 1 + in.U16() % 8192 : 1;
    for (size_t r = 0; r < repeat && ctrl.size() < 16384 * 24; ++r) {
      ctrl += Int8(add) + Int8(copy) + Int8(seek);
      diff += std::string(static_cast<size_t>(add), static_cast<char>(kind));
      extra += std::string(static_cast<size_t>(copy), static_cast<char>(r));
      new_size += add + copy;
    }
  }
  // One rule broken now and then: a size off by a little, surplus bytes in
  // a block, a byte of a compressed block changed, the patch cut short.
  const uint8_t damage = in.U8();
  if (damage == 1) new_size += static_cast<int8_t>(in.U8());
  if (damage == 2) diff += "x";
  if (damage == 3) extra += "y";
  if (damage == 4) ctrl += Int8(0) + Int8(0) + Int8(0);
  std::string cb = Bz2(ctrl), db = Bz2(diff), eb = Bz2(extra);
  if (damage == 5) eb += in.Bytes(in.U8());  // after the stream's end: ignored
  c.patch = "BSDIFF40" + Int8(static_cast<int64_t>(cb.size())) + Int8(static_cast<int64_t>(db.size())) +
            Int8(new_size) + cb + db + eb;
  if (damage == 6 && !c.patch.empty()) c.patch[in.U16() % c.patch.size()] ^= static_cast<char>(in.U8() | 1);
  if (damage == 7) c.patch.resize(c.patch.size() - std::min<size_t>(c.patch.size(), 1 + in.U8()));
  c.expected = (damage == 8) ? -1 : new_size;
  return c;
}

std::optional<std::string> Agent(const Case& c, size_t step) {
  size_t pos = 0;
  std::string out;
  nubrix::pack::BsdiffInput in;
  in.source = [&](uint64_t off, std::span<uint8_t> buf) -> nubrix::Result<size_t> {
    if (off >= c.source.size()) return size_t{0};
    size_t n = std::min<size_t>(buf.size(), c.source.size() - off);
    std::memcpy(buf.data(), c.source.data() + off, n);
    return n;
  };
  in.source_size = c.source.size();
  in.patch = [&](std::span<uint8_t> buf) -> nubrix::Result<size_t> {
    size_t n = std::min<size_t>({buf.size(), c.patch.size() - pos, step});
    std::memcpy(buf.data(), c.patch.data() + pos, n);
    pos += n;
    return n;
  };
  in.patch_size = c.patch.size();
  in.expected_new_size = c.expected;
  nubrix::Error err = nubrix::pack::ApplyBsdiff(in, [&](std::span<const uint8_t> d) -> nubrix::Error {
    out.append(reinterpret_cast<const char*>(d.data()), d.size());
    return {};
  });
  if (err && err.Text() != nubrix::pack::kCorruptPatch) std::abort();
  if (err) return std::nullopt;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  Input in(data + 1, size - 1);
  const Case c = (data[0] & 1) ? Raw(in) : Built(in);
  const std::optional<std::string> ours = Agent(c, 1 + data[0] % 61);
  const std::optional<std::string> reference = nubrix::fuzz::ReferenceBspatch(c.source, c.patch, c.expected);
  if (ours.has_value() != reference.has_value()) std::abort();
  if (ours && *ours != *reference) std::abort();
  return 0;
}
