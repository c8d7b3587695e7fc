// The typed record stream: a self-describing binary encoding that first
// defines every record and list type it uses (by id, with field names) and
// then carries values. Manifests and patch manifests are stored in it.
//
// Local C++ records take part by specialising RecordSchema<T> with the
// record's wire name and its fields in declaration order:
//
//   template <> struct RecordSchema<MetaChunk> {
//     static constexpr std::string_view kName = "MetaChunk";
//     static const std::vector<LocalField>& Fields() {
//       static const std::vector<LocalField> f = {
//           FieldOf<&MetaChunk::Hash>("Hash"), ...};
//       return f;
//     }
//   };
//
// Supported field types: signed and unsigned integers of any width,
// std::string, std::vector<uint8_t> (byte list), std::vector<T> of any
// supported T, and records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/error.h"

namespace nubrix::pack {

// A byte source: reads up to buf.size() bytes; 0 without error is the end.
using ReadFn = std::function<Result<size_t>(std::span<uint8_t> buf)>;
// A byte sink: writes all of `data` or fails.
using WriteFn = std::function<Error(std::span<const uint8_t> data)>;

// A message must be shorter than this on both sides.
inline constexpr uint64_t kMaxMessageSize = uint64_t{1} << 30;

// ---- Description of local types -------------------------------------------

enum class LocalKind { kInt, kUint, kString, kBytes, kList, kRecord };

struct LocalType;

struct LocalField {
  std::string_view name;
  const LocalType* (*type)();  // lazily, so schemas can refer to each other
  void* (*addr)(void* record);
};

struct LocalType {
  LocalKind kind;
  std::string name;  // records: their name; lists: "[]pack." + element name
  // Integers.
  int bits = 64;
  int64_t (*get_int)(const void*) = nullptr;
  bool (*set_int)(void*, int64_t) = nullptr;  // false: does not fit
  uint64_t (*get_uint)(const void*) = nullptr;
  bool (*set_uint)(void*, uint64_t) = nullptr;
  // Lists.
  const LocalType* (*elem)() = nullptr;
  size_t (*list_size)(const void*) = nullptr;
  void (*list_clear)(void*) = nullptr;
  void* (*list_append)(void*) = nullptr;  // appends a zero element
  const void* (*list_at)(const void*, size_t) = nullptr;
  // Records.
  const std::vector<LocalField>* (*fields)() = nullptr;
};

template <class T>
struct RecordSchema;  // specialise for every record type

template <class T>
const LocalType* TypeOf();

template <auto Member>
struct MemberTraits;
template <class C, class M, M C::*Member>
struct MemberTraits<Member> {
  using Class = C;
  using Type = M;
};

template <auto Member>
LocalField FieldOf(std::string_view name) {
  using Tr = MemberTraits<Member>;
  return LocalField{name, &TypeOf<typename Tr::Type>,
                    [](void* r) -> void* { return &(static_cast<typename Tr::Class*>(r)->*Member); }};
}

namespace internal {
template <class T>
struct IsVector : std::false_type {};
template <class E>
struct IsVector<std::vector<E>> : std::true_type {
  using Elem = E;
};

template <class T>
LocalType MakeLocalType() {
  LocalType t{};
  if constexpr (std::is_same_v<T, std::string>) {
    t.kind = LocalKind::kString;
  } else if constexpr (std::is_same_v<T, std::vector<uint8_t>>) {
    t.kind = LocalKind::kBytes;
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    t.kind = LocalKind::kInt;
    t.bits = sizeof(T) * 8;
    t.get_int = [](const void* p) -> int64_t { return *static_cast<const T*>(p); };
    t.set_int = [](void* p, int64_t v) {
      if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max()) return false;
      *static_cast<T*>(p) = static_cast<T>(v);
      return true;
    };
  } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T> && !std::is_same_v<T, bool>) {
    t.kind = LocalKind::kUint;
    t.bits = sizeof(T) * 8;
    t.get_uint = [](const void* p) -> uint64_t { return *static_cast<const T*>(p); };
    t.set_uint = [](void* p, uint64_t v) {
      if (v > std::numeric_limits<T>::max()) return false;
      *static_cast<T*>(p) = static_cast<T>(v);
      return true;
    };
  } else if constexpr (IsVector<T>::value) {
    using E = typename IsVector<T>::Elem;
    t.kind = LocalKind::kList;
    t.name = "[]pack." + TypeOf<E>()->name;
    t.elem = &TypeOf<E>;
    t.list_size = [](const void* p) { return static_cast<const T*>(p)->size(); };
    t.list_clear = [](void* p) { static_cast<T*>(p)->clear(); };
    t.list_append = [](void* p) -> void* { return &static_cast<T*>(p)->emplace_back(); };
    t.list_at = [](const void* p, size_t i) -> const void* { return &(*static_cast<const T*>(p))[i]; };
  } else {
    t.kind = LocalKind::kRecord;
    t.name = std::string(RecordSchema<T>::kName);
    t.fields = []() -> const std::vector<LocalField>* { return &RecordSchema<T>::Fields(); };
  }
  return t;
}
}  // namespace internal

template <class T>
const LocalType* TypeOf() {
  static const LocalType t = internal::MakeLocalType<T>();
  return &t;
}

// ---- Writer ----------------------------------------------------------------

// Writes type definitions (each once per writer) and values. A fresh
// writer numbers the types it defines from 65 upward.
class RecordStreamWriter {
 public:
  explicit RecordStreamWriter(WriteFn sink);

  template <class T>
  Error Encode(const T& value) {
    return EncodeValue(*TypeOf<T>(), &value);
  }
  // `type` must be a record type.
  Error EncodeValue(const LocalType& type, const void* value);

 private:
  int64_t IdOf(const LocalType& t);
  void AssignIds(const LocalType& t);
  Error SendDefinitions(const LocalType& t);
  Error WriteMessage(const std::string& body);

  WriteFn sink_;
  std::map<const LocalType*, int64_t> ids_;
  std::set<const LocalType*> sent_;
  int64_t next_id_ = 65;
};

// The whole stream of one value (of a record type) written by a fresh
// writer.
Result<std::string> EncodeValueToString(const LocalType& type, const void* value);
template <class T>
Result<std::string> EncodeToString(const T& value) {
  return EncodeValueToString(*TypeOf<T>(), &value);
}

// ---- Reader ----------------------------------------------------------------

// A cap on the elements decoded into lists of one local list type, over
// the whole value (for example every MetaChunk of every entry).
struct ListLimit {
  const LocalType* type = nullptr;
  uint64_t max = 0;
  std::string_view what;  // for the error: "too many <what>"
};

// What a stream from the network may make the reader hold. Each limit
// fails the decode with a clear error before anything is allocated for it.
struct DecodeLimits {
  uint64_t max_message = kMaxMessageSize - 1;  // bytes of one message
  uint64_t max_type_definitions = 1024;
  uint64_t max_fields = 16384;  // field descriptions over all type definitions
  uint64_t max_name = 1024;     // bytes of a type or field name
  std::vector<ListLimit> lists;
};

// Reads messages, learns the type definitions it meets and decodes values
// into local records, matching fields by name. Any conforming stream is
// accepted whatever its type ids and definition order; unknown wire fields
// are skipped. Never allocates much more than the input it has seen.
class RecordStreamReader {
 public:
  explicit RecordStreamReader(ReadFn source, DecodeLimits limits = {});
  ~RecordStreamReader();

  template <class T>
  Error Decode(T* value) {
    return DecodeValue(*TypeOf<T>(), value);
  }
  // `type` must be a record type.
  Error DecodeValue(const LocalType& type, void* value);
  // Fails with "extra data after value" unless the source has ended.
  Error ExpectEnd();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// A source that reads an in-memory stream; `bytes` must outlive the reader.
ReadFn BytesSource(std::string_view bytes);

// ---- Primitive encoding (shared with tests and tools) -----------------------

void AppendUint(std::string& out, uint64_t v);
void AppendInt(std::string& out, int64_t v);

}  // namespace nubrix::pack
