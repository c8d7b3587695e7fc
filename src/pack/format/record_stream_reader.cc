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
// Messages are read in slices of this size so that a length field alone
// never makes the reader allocate more than it has received.
constexpr size_t kReadSlice = 256 * 1024;

Error Truncated() { return Error("unexpected EOF"); }

// One message being parsed.
class Cursor {
 public:
  Cursor(const uint8_t* p, const uint8_t* end) : p_(p), end_(end) {}

  size_t remaining() const { return static_cast<size_t>(end_ - p_); }
  bool empty() const { return p_ == end_; }

  Error Uint(uint64_t* v) {
    if (p_ == end_) return Truncated();
    uint8_t b = *p_++;
    if (b < 128) {
      *v = b;
      return {};
    }
    int n = 256 - b;
    if (n > 8) return Errorf("invalid unsigned integer length %d", n);
    if (remaining() < static_cast<size_t>(n)) return Truncated();
    uint64_t x = 0;
    for (int i = 0; i < n; ++i) x = (x << 8) | *p_++;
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

  Error Bytes(std::string_view* out) {
    uint64_t n = 0;
    if (Error err = Count(&n)) return err;
    *out = std::string_view(reinterpret_cast<const char*>(p_), n);
    p_ += n;
    return {};
  }

  Error Skip(uint64_t n) {
    if (n > remaining()) return Truncated();
    p_ += n;
    return {};
  }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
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

  Error Name(std::string_view name) const {
    if (name.size() > limits.max_name) {
      return Errorf("name of %d bytes in a type definition (at most %d)", name.size(), limits.max_name);
    }
    return {};
  }
};

Error ReadCommon(Cursor& c, WireType* t, DefinitionBudget& budget) {
  return ReadRecordFields(c, 1, [&](int64_t f) -> Error {
    if (f == 0) {
      std::string_view name;
      if (Error err = c.Bytes(&name)) return err;
      if (Error err = budget.Name(name)) return err;
      t->name = std::string(name);
      return {};
    }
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
              if (ff == 0) {
                std::string_view name;
                if (Error e2 = c.Bytes(&name)) return e2;
                if (Error e2 = budget.Name(name)) return e2;
                wf.name = std::string(name);
                return {};
              }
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
  ReadFn source;
  DecodeLimits limits;
  uint64_t defined_fields = 0;
  std::vector<uint64_t> list_used;  // per limits.lists entry
  std::vector<uint8_t> inbuf;
  size_t inpos = 0;
  bool eof = false;
  std::map<int64_t, WireType> types;
  // Local field index for each wire field, per (wire id, local type).
  std::map<std::pair<int64_t, const LocalType*>, std::vector<int>> field_maps;

  Result<int> ReadByte() {
    if (inpos == inbuf.size()) {
      if (Error err = Fill()) return err;
      if (inpos == inbuf.size()) return -1;
    }
    return inbuf[inpos++];
  }

  Error Fill() {
    if (eof) return {};
    inbuf.resize(4096);
    inpos = 0;
    auto [n, err] = source(std::span(inbuf));
    if (err) {
      inbuf.clear();
      return err;
    }
    if (n == 0) eof = true;
    inbuf.resize(n);
    return {};
  }

  // The next message into `msg`. `*end` is set when the stream ended
  // cleanly before a message.
  Error ReadMessage(std::vector<uint8_t>& msg, bool* end) {
    *end = false;
    auto [b, err] = ReadByte();
    if (err) return err;
    if (b < 0) {
      *end = true;
      return {};
    }
    uint64_t n = 0;
    if (b < 128) {
      n = static_cast<uint64_t>(b);
    } else {
      int len = 256 - b;
      if (len > 8) return Errorf("invalid unsigned integer length %d", len);
      n = 0;
      for (int i = 0; i < len; ++i) {
        auto [x, e2] = ReadByte();
        if (e2) return e2;
        if (x < 0) return Truncated();
        n = (n << 8) | static_cast<uint64_t>(x);
      }
    }
    if (n >= kMaxMessageSize) return Error("message too big");
    if (n > limits.max_message) return Errorf("message of %d bytes (at most %d)", n, limits.max_message);
    if (n == 0) return Error("empty message");
    msg.clear();
    while (msg.size() < n) {
      if (inpos == inbuf.size()) {
        if (Error e3 = Fill()) return e3;
        if (inpos == inbuf.size()) return Truncated();
      }
      size_t want = static_cast<size_t>(std::min<uint64_t>({n - msg.size(), inbuf.size() - inpos, kReadSlice}));
      msg.insert(msg.end(), inbuf.begin() + inpos, inbuf.begin() + inpos + want);
      inpos += want;
    }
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
    case wire::kIdString: {
      std::string_view s;
      return c.Bytes(&s);
    }
    case wire::kIdInterface: {
      std::string_view name;
      if (Error err = c.Bytes(&name)) return err;
      if (name.empty()) return {};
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
    case WireKind::kOpaque: {
      std::string_view s;
      return c.Bytes(&s);
    }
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
      std::string_view s;
      if (Error err = c.Bytes(&s)) return err;
      static_cast<std::string*>(v)->assign(s);
      return {};
    }
    case LocalKind::kBytes: {
      if (id != wire::kIdBytes) return mismatch();
      std::string_view s;
      if (Error err = c.Bytes(&s)) return err;
      static_cast<std::vector<uint8_t>*>(v)->assign(s.begin(), s.end());
      return {};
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
        // Grown one element at a time: the count alone never sizes memory.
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
  state_->source = std::move(source);
  state_->limits = std::move(limits);
  state_->list_used.assign(state_->limits.lists.size(), 0);
}

RecordStreamReader::~RecordStreamReader() = default;

Error RecordStreamReader::DecodeValue(const LocalType& type, void* value) {
  if (type.kind != LocalKind::kRecord) return Error("only records can be decoded as values");
  std::vector<uint8_t> msg;
  for (;;) {
    bool end;
    if (Error err = state_->ReadMessage(msg, &end)) return err;
    if (end) return Error("EOF");
    Cursor c(msg.data(), msg.data() + msg.size());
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
  auto [b, err] = state_->ReadByte();
  if (err) return err;
  if (b >= 0) return Error("extra data after value");
  return {};
}

}  // namespace nubrix::pack
