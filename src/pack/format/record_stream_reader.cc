#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "pack/format/record_stream.h"
#include "pack/format/record_stream_wire.h"
#include "base/gofmt.h"

namespace nubrix::pack {

ReadFn BytesSource(std::string_view bytes) {
  return [bytes, pos = size_t{0}](std::span<uint8_t> buf) mutable -> Result<size_t> {
    size_t n = std::min(buf.size(), bytes.size() - pos);
    std::copy_n(bytes.data() + pos, n, buf.data());
    pos += n;
    return n;
  };
}

// The stream's own type descriptions, as the reader keeps them. Named (not
// file-local) because the reader's state, a member type of a public class,
// holds them.
namespace record_wire {

struct WireField {
  std::string name;
  int64_t id = 0;
};

enum class WireKind { kArray, kList, kRecord, kMap, kOpaque };

struct WireType {
  WireKind kind = WireKind::kOpaque;
  std::string name;
  int64_t elem = 0;
  int64_t key = 0;
  std::vector<WireField> fields;
};

}  // namespace record_wire

namespace {

using record_wire::WireField;
using record_wire::WireKind;
using record_wire::WireType;

// Nesting deeper than this is refused, so that a hostile stream cannot run
// the decoder out of stack; real records nest three levels.
constexpr int kMaxDepth = 64;
// The source is read in slices of this size, so that a length field alone
// never makes the reader allocate more than it has received.
constexpr size_t kReadSlice = 64 * 1024;

Error Truncated() { return Error("unexpected EOF"); }

}  // namespace

// Outside the unnamed namespace: the reader's state (a member type of the
// public class) holds one.
namespace record_wire {

// The bytes read from the source and not parsed yet. A value message is
// parsed as it arrives (a manifest's one value is most of its bytes; held
// whole it would cost its size again while the records are built).
struct StreamInput {
  ReadFn source;
  std::vector<uint8_t> buf;
  size_t pos = 0, len = 0;
  bool eof = false;
  Error err;  // of the source; nothing more is read after it

  size_t avail() const { return len - pos; }
  const uint8_t* at() const { return buf.data() + pos; }

  // At least `n` bytes from `at()` on; false when the source ends first
  // (or fails: `err`).
  bool Ensure(uint64_t n) { return avail() >= n || More(n); }

  bool More(uint64_t n) {
    if (pos > 0) {
      std::memmove(buf.data(), buf.data() + pos, avail());
      len -= pos;
      pos = 0;
    }
    while (len < n) {
      if (eof || err) return false;
      if (buf.size() - len < kReadSlice) buf.resize(len + kReadSlice);
      auto [got, rerr] = source(std::span(buf.data() + len, buf.size() - len));
      if (rerr) {
        err = rerr;
        return false;
      }
      if (got == 0) eof = true;
      len += got;
    }
    return true;
  }

  Error Short() const { return err ? err : Truncated(); }
};

}  // namespace record_wire

namespace {

using Input = record_wire::StreamInput;

// One message being parsed. It works on a window of the input buffer (up
// to the message's end) and refills it when the window runs dry.
class Cursor {
 public:
  Cursor(Input& in, uint64_t size) : in_(in), beyond_(size) { Window(); }
  ~Cursor() { Sync(); }
  Cursor(const Cursor&) = delete;
  Cursor& operator=(const Cursor&) = delete;

  uint64_t remaining() const { return static_cast<uint64_t>(end_ - p_) + beyond_; }
  bool empty() const { return p_ == end_ && beyond_ == 0; }

  // All of the `n` next bytes of the message in the window; false when
  // the source ends (or fails) first.
  [[gnu::always_inline]] bool Have(uint64_t n) { return static_cast<uint64_t>(end_ - p_) >= n || Refill(n); }
  Error Short() const { return in_.Short(); }

  [[gnu::always_inline]] Error Uint(uint64_t* v) {
    if (p_ == end_ && !Have(1)) return beyond_ == 0 ? Truncated() : in_.Short();
    const uint8_t b = *p_;
    if (b < 128) {
      ++p_;
      *v = b;
      return {};
    }
    int n = 256 - b;
    if (n > 8) return Errorf("invalid unsigned integer length %d", n);
    if (remaining() - 1 < static_cast<uint64_t>(n)) return Truncated();
    if (!Have(n + 1)) return in_.Short();
    uint64_t x = 0;
    for (int i = 1; i <= n; ++i) x = (x << 8) | p_[i];
    p_ += n + 1;
    *v = x;
    return {};
  }

  Error Int(int64_t* v) {
    uint64_t u = 0;
    if (Error err = Uint(&u)) return err;
    *v = (u & 1) ? static_cast<int64_t>(~(u >> 1)) : static_cast<int64_t>(u >> 1);
    return {};
  }

  // A length or count that must fit in what is left of the message, given
  // that each item takes at least `min_item` bytes.
  Error Count(uint64_t* n, size_t min_item = 1) {
    if (Error err = Uint(n)) return err;
    if (*n > remaining() / min_item) return Errorf("length %d runs past the end of the message", *n);
    return {};
  }

  // Hands the next `n` bytes to `piece` in the slices they arrive in.
  template <class F>
  Error Take(uint64_t n, F&& piece) {
    if (n > remaining()) return Truncated();
    while (n > 0) {
      if (p_ == end_ && !Have(1)) return in_.Short();
      size_t k = static_cast<size_t>(std::min<uint64_t>(n, static_cast<uint64_t>(end_ - p_)));
      piece(std::span<const uint8_t>(p_, k));
      p_ += k;
      n -= k;
    }
    return {};
  }

  // A length, then that many bytes into `out`.
  Error String(std::string* out) {
    uint64_t n = 0;
    if (Error err = Count(&n)) return err;
    return StringOf(n, out);
  }

  Error StringOf(uint64_t n, std::string* out) {
    if (static_cast<uint64_t>(end_ - p_) >= n) {  // the usual case: one allocation of the right size
      out->assign(reinterpret_cast<const char*>(p_), n);
      p_ += n;
      return {};
    }
    out->clear();
    return Take(n, [out](std::span<const uint8_t> b) { out->append(reinterpret_cast<const char*>(b.data()), b.size()); });
  }

  Error Skip(uint64_t n) {
    return Take(n, [](std::span<const uint8_t>) {});
  }

  Error SkipBytes() {
    uint64_t n = 0;
    if (Error err = Count(&n)) return err;
    return Skip(n);
  }

 private:
  // Hands what the window used back to the input.
  void Sync() {
    in_.pos = static_cast<size_t>(p_ - in_.buf.data());
    beyond_ += static_cast<uint64_t>(end_ - p_);
    end_ = p_;
  }
  // The window: what the buffer holds of the rest of the message.
  void Window() {
    p_ = in_.at();
    const uint64_t w = std::min<uint64_t>(in_.avail(), beyond_);
    end_ = p_ + w;
    beyond_ -= w;
  }
  [[gnu::noinline]] bool Refill(uint64_t n) {
    Sync();
    bool ok = in_.Ensure(std::min(n, beyond_));
    Window();
    return ok && static_cast<uint64_t>(end_ - p_) >= n;
  }

  Input& in_;
  const uint8_t* p_ = nullptr;
  const uint8_t* end_ = nullptr;
  uint64_t beyond_;  // bytes of the message past the window
};


std::string KindName(const LocalType& t) {
  switch (t.kind) {
    case LocalKind::kInt:
      return Sprintf("int%d", t.bits);
    case LocalKind::kUint:
      return Sprintf("uint%d", t.bits);
    case LocalKind::kString:
      return "string";
    case LocalKind::kBytes:
      return "byte list";
    default:
      return t.name;
  }
}

bool IsPredefined(int64_t id) { return (id >= 1 && id <= 8) || (id >= 16 && id <= 23); }

// Reads a description record's field run into `handle(field, cursor)`.
template <class F>
Error ReadRecordFields(Cursor& c, int64_t max_field, F&& handle) {
  int64_t field = -1;
  for (;;) {
    uint64_t delta = 0;
    if (Error err = c.Uint(&delta)) return err;
    if (delta == 0) return {};
    if (delta > static_cast<uint64_t>(max_field - field)) return Error("bad type description: field out of range");
    field += static_cast<int64_t>(delta);
    if (Error err = handle(field)) return err;
  }
}

// What the type definitions read so far hold, against the limits.
struct DefinitionBudget {
  const DecodeLimits& limits;
  uint64_t fields = 0;

  Error Name(Cursor& c, std::string* out) const {
    uint64_t n = 0;
    if (Error err = c.Count(&n)) return err;
    if (n > limits.max_name) return Errorf("name of %d bytes in a type definition (at most %d)", n, limits.max_name);
    return c.StringOf(n, out);
  }
};

Error ReadCommon(Cursor& c, WireType* t, DefinitionBudget& budget) {
  return ReadRecordFields(c, 1, [&](int64_t f) -> Error {
    if (f == 0) return budget.Name(c, &t->name);
    int64_t id;  // informational: the message's own id is the one used
    return c.Int(&id);
  });
}

Error ReadTypeDescription(Cursor& c, WireType* t, DefinitionBudget& budget) {
  int present = 0;
  Error err = ReadRecordFields(c, static_cast<int64_t>(wire::kDescLast), [&](int64_t which) -> Error {
    ++present;
    switch (static_cast<uint64_t>(which)) {
      case wire::kDescArray:
        t->kind = WireKind::kArray;
        return ReadRecordFields(c, 2, [&](int64_t f) -> Error {
          if (f == 0) return ReadCommon(c, t, budget);
          int64_t v = 0;
          if (Error e = c.Int(&v)) return e;
          if (f == 1) t->elem = v;
          return {};
        });
      case wire::kDescList:
        t->kind = WireKind::kList;
        return ReadRecordFields(c, 1, [&](int64_t f) -> Error {
          if (f == 0) return ReadCommon(c, t, budget);
          return c.Int(&t->elem);
        });
      case wire::kDescRecord:
        t->kind = WireKind::kRecord;
        return ReadRecordFields(c, 1, [&](int64_t f) -> Error {
          if (f == 0) return ReadCommon(c, t, budget);
          uint64_t n = 0;
          if (Error e = c.Count(&n)) return e;
          if (n > budget.limits.max_fields - budget.fields) {
            return Errorf("too many fields in type definitions (at most %d)", budget.limits.max_fields);
          }
          budget.fields += n;
          t->fields.clear();
          for (uint64_t i = 0; i < n; ++i) {
            WireField wf;
            Error e = ReadRecordFields(c, 1, [&](int64_t ff) -> Error {
              if (ff == 0) return budget.Name(c, &wf.name);
              return c.Int(&wf.id);
            });
            if (e) return e;
            t->fields.push_back(std::move(wf));
          }
          return {};
        });
      case wire::kDescMap:
        t->kind = WireKind::kMap;
        return ReadRecordFields(c, 2, [&](int64_t f) -> Error {
          if (f == 0) return ReadCommon(c, t, budget);
          return c.Int(f == 1 ? &t->key : &t->elem);
        });
      default:
        t->kind = WireKind::kOpaque;
        return ReadRecordFields(c, 0, [&](int64_t) -> Error { return ReadCommon(c, t, budget); });
    }
  });
  if (err) return err;
  if (present != 1) return Error("bad type description: not exactly one kind");
  return {};
}

}  // namespace

struct RecordStreamReader::State {
  record_wire::StreamInput in;
  DecodeLimits limits;
  uint64_t defined_fields = 0;
  std::vector<uint64_t> list_used;  // per limits.lists entry
  std::map<int64_t, WireType> types;
  // Local field index for each wire field, per (wire id, local type).
  std::map<std::pair<int64_t, const LocalType*>, std::vector<int>> field_maps;

  // The length of the next message. `*end` is set when the stream ended
  // cleanly before a message.
  Error ReadMessageSize(uint64_t* n, bool* end) {
    *end = false;
    if (!in.Ensure(1)) {
      if (in.err) return in.err;
      *end = true;
      return {};
    }
    const uint8_t b = *in.at();
    if (b < 128) {
      *n = b;
      ++in.pos;
    } else {
      int len = 256 - b;
      if (len > 8) return Errorf("invalid unsigned integer length %d", len);
      if (!in.Ensure(len + 1)) return in.Short();
      *n = 0;
      for (int i = 1; i <= len; ++i) *n = (*n << 8) | in.at()[i];
      in.pos += len + 1;
    }
    if (*n >= kMaxMessageSize) return Error("message too big");
    if (*n > limits.max_message) return Errorf("message of %d bytes (at most %d)", *n, limits.max_message);
    if (*n == 0) return Error("empty message");
    return {};
  }

  const WireType* Find(int64_t id) const {
    auto it = types.find(id);
    return it == types.end() ? nullptr : &it->second;
  }

  const std::vector<int>& FieldMap(int64_t wire_id, const WireType& w, const LocalType& local) {
    auto key = std::make_pair(wire_id, &local);
    auto it = field_maps.find(key);
    if (it != field_maps.end()) return it->second;
    std::vector<int> map(w.fields.size(), -1);
    const auto& lf = *local.fields();
    for (size_t i = 0; i < w.fields.size(); ++i) {
      for (size_t j = 0; j < lf.size(); ++j) {
        if (lf[j].name == w.fields[i].name) map[i] = static_cast<int>(j);
      }
    }
    return field_maps.emplace(key, std::move(map)).first->second;
  }

  Error Skip(Cursor& c, int64_t id, int depth);
  Error DecodeInto(Cursor& c, int64_t id, const LocalType& local, void* v, int depth);
  Error DecodeRecord(Cursor& c, int64_t id, const WireType& w, const LocalType& local, void* v, int depth);
};

Error RecordStreamReader::State::Skip(Cursor& c, int64_t id, int depth) {
  if (depth > kMaxDepth) return Error("records nested too deeply");
  uint64_t u = 0;
  switch (id) {
    case wire::kIdBool:
    case wire::kIdInt:
    case wire::kIdUint:
    case wire::kIdFloat:
      return c.Uint(&u);
    case wire::kIdComplex:
      if (Error err = c.Uint(&u)) return err;
      return c.Uint(&u);
    case wire::kIdBytes:
    case wire::kIdString:
      return c.SkipBytes();
    case wire::kIdInterface: {
      uint64_t name = 0;
      if (Error err = c.Count(&name)) return err;
      if (name == 0) return {};
      if (Error err = c.Skip(name)) return err;
      int64_t concrete = 0;
      if (Error err = c.Int(&concrete)) return err;
      if (Error err = c.Count(&u)) return err;
      return c.Skip(u);
    }
    default:
      break;
  }
  const WireType* w = Find(id);
  if (!w) return Errorf("undefined type id %d", id);
  switch (w->kind) {
    case WireKind::kRecord: {
      int64_t field = -1;
      for (;;) {
        uint64_t delta = 0;
        if (Error err = c.Uint(&delta)) return err;
        if (delta == 0) return {};
        if (delta > w->fields.size() - static_cast<uint64_t>(field + 1)) return Error("field number out of range");
        field += static_cast<int64_t>(delta);
        if (Error err = Skip(c, w->fields[field].id, depth + 1)) return err;
      }
    }
    case WireKind::kList:
    case WireKind::kArray: {
      uint64_t n = 0;
      if (Error err = c.Count(&n)) return err;
      for (uint64_t i = 0; i < n; ++i) {
        if (Error err = Skip(c, w->elem, depth + 1)) return err;
      }
      return {};
    }
    case WireKind::kMap: {
      uint64_t n = 0;
      if (Error err = c.Count(&n, 2)) return err;
      for (uint64_t i = 0; i < n; ++i) {
        if (Error err = Skip(c, w->key, depth + 1)) return err;
        if (Error err = Skip(c, w->elem, depth + 1)) return err;
      }
      return {};
    }
    case WireKind::kOpaque:
      return c.SkipBytes();
  }
  return {};
}

Error RecordStreamReader::State::DecodeRecord(Cursor& c, int64_t id, const WireType& w, const LocalType& local,
                                             void* v, int depth) {
  if (depth > kMaxDepth) return Error("records nested too deeply");
  const std::vector<int>& map = FieldMap(id, w, local);
  const auto& lf = *local.fields();
  int64_t field = -1;
  for (;;) {
    uint64_t delta = 0;
    if (Error err = c.Uint(&delta)) return err;
    if (delta == 0) return {};
    if (delta > w.fields.size() - static_cast<uint64_t>(field + 1)) return Error("field number out of range");
    field += static_cast<int64_t>(delta);
    const WireField& wf = w.fields[field];
    int j = map[field];
    if (j < 0) {
      if (Error err = Skip(c, wf.id, depth + 1)) return err;
      continue;
    }
    if (Error err = DecodeInto(c, wf.id, *lf[j].type(), lf[j].addr(v), depth + 1)) {
      return Errorf("%s.%s: %s", local.name, wf.name, err.Text());
    }
  }
}

Error RecordStreamReader::State::DecodeInto(Cursor& c, int64_t id, const LocalType& local, void* v, int depth) {
  if (!IsPredefined(id) && !Find(id)) return Errorf("undefined type id %d", id);
  auto mismatch = [&]() { return Errorf("type mismatch: wire type %d for a local %s", id, KindName(local)); };
  switch (local.kind) {
    case LocalKind::kInt: {
      if (id != wire::kIdInt) return mismatch();
      int64_t x = 0;
      if (Error err = c.Int(&x)) return err;
      if (!local.set_int(v, x)) return Errorf("value %d overflows int%d", x, local.bits);
      return {};
    }
    case LocalKind::kUint: {
      if (id != wire::kIdUint) return mismatch();
      uint64_t x = 0;
      if (Error err = c.Uint(&x)) return err;
      if (!local.set_uint(v, x)) return Errorf("value %d overflows uint%d", x, local.bits);
      return {};
    }
    case LocalKind::kString: {
      if (id != wire::kIdString) return mismatch();
      return c.String(static_cast<std::string*>(v));
    }
    case LocalKind::kBytes: {
      if (id != wire::kIdBytes) return mismatch();
      uint64_t n = 0;
      if (Error err = c.Count(&n)) return err;
      if (n > local.max_bytes) return Errorf("byte list of %d bytes (at most %d)", n, local.max_bytes);
      local.list_clear(v);
      return c.Take(n, [&](std::span<const uint8_t> b) { local.bytes_append(v, b); });
    }
    case LocalKind::kList: {
      const WireType* w = Find(id);
      if (!w) return Errorf("undefined type id %d", id);
      if (w->kind != WireKind::kList) return mismatch();
      if (depth > kMaxDepth) return Error("records nested too deeply");
      uint64_t n = 0;
      if (Error err = c.Count(&n)) return err;
      for (size_t k = 0; k < limits.lists.size(); ++k) {
        const ListLimit& lim = limits.lists[k];
        if (lim.type != &local) continue;
        if (n > lim.max - list_used[k]) {
          return Errorf("too many %s (at most %d)", std::string(lim.what), lim.max);
        }
        list_used[k] += n;
      }
      local.list_clear(v);
      const LocalType& elem = *local.elem();
      for (uint64_t i = 0; i < n; ++i) {
        // Grown as elements arrive, so the count alone never sizes memory,
        // and never past the count, so a list holds no spare room.
        if (size_t cap = local.list_capacity(v); i == cap) {
          local.list_reserve(v, static_cast<size_t>(std::min<uint64_t>(n, std::max<uint64_t>(2 * cap, 4))));
        }
        if (Error err = DecodeInto(c, w->elem, elem, local.list_append(v), depth + 1)) return err;
      }
      return {};
    }
    case LocalKind::kRecord: {
      const WireType* w = Find(id);
      if (!w) return Errorf("undefined type id %d", id);
      if (w->kind != WireKind::kRecord) return mismatch();
      return DecodeRecord(c, id, *w, local, v, depth);
    }
  }
  return mismatch();
}

RecordStreamReader::RecordStreamReader(ReadFn source, DecodeLimits limits) : state_(std::make_unique<State>()) {
  state_->in.source = std::move(source);
  state_->limits = std::move(limits);
  state_->list_used.assign(state_->limits.lists.size(), 0);
}

RecordStreamReader::~RecordStreamReader() = default;

Error RecordStreamReader::DecodeValue(const LocalType& type, void* value) {
  if (type.kind != LocalKind::kRecord) return Error("only records can be decoded as values");
  for (;;) {
    uint64_t size = 0;
    bool end;
    if (Error err = state_->ReadMessageSize(&size, &end)) return err;
    if (end) return Error("EOF");
    Cursor c(state_->in, size);
    int64_t id = 0;
    if (Error err = c.Int(&id)) return err;
    if (id < 0) {
      if (id == std::numeric_limits<int64_t>::min()) return Error("invalid type id");
      int64_t def = -id;
      if (IsPredefined(def)) return Errorf("redefinition of predefined type id %d", def);
      if (state_->types.contains(def)) return Errorf("duplicate type id %d", def);
      if (state_->types.size() >= state_->limits.max_type_definitions) {
        return Errorf("too many type definitions (at most %d)", state_->limits.max_type_definitions);
      }
      // A definition is small and read whole before it is parsed.
      if (!c.Have(c.remaining())) return c.Short();
      WireType t;
      DefinitionBudget budget{state_->limits, state_->defined_fields};
      if (Error err = ReadTypeDescription(c, &t, budget)) return err;
      state_->defined_fields = budget.fields;
      if (!c.empty()) return Error("extra data in type definition");
      state_->types.emplace(def, std::move(t));
      continue;
    }
    if (id == 0) return Error("invalid type id 0");
    const WireType* w = state_->Find(id);
    if (!w) return Errorf("undefined type id %d", id);
    if (w->kind != WireKind::kRecord) return Errorf("type mismatch: value of type %d is not a record", id);
    if (Error err = state_->DecodeRecord(c, id, *w, type, value, 0)) return err;
    if (!c.empty()) return Error("extra data in value message");
    return {};
  }
}

Error RecordStreamReader::ExpectEnd() {
  if (state_->in.Ensure(1)) return Error("extra data after value");
  return state_->in.err;
}

}  // namespace nubrix::pack
