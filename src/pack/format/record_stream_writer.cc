#include <string>

#include "pack/format/record_stream.h"
#include "pack/format/record_stream_wire.h"
#include "base/gofmt.h"

namespace nubrix::pack {

void AppendUint(std::string& out, uint64_t v) {
  if (v < 128) {
    out.push_back(static_cast<char>(v));
    return;
  }
  int n = 0;
  for (uint64_t x = v; x != 0; x >>= 8) ++n;
  out.push_back(static_cast<char>(256 - n));
  for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void AppendInt(std::string& out, int64_t v) {
  uint64_t u = v < 0 ? (~static_cast<uint64_t>(v) << 1) | 1 : static_cast<uint64_t>(v) << 1;
  AppendUint(out, u);
}

namespace {

void AppendString(std::string& out, std::string_view s) {
  AppendUint(out, s.size());
  out.append(s);
}

bool IsZero(const LocalType& t, const void* v) {
  switch (t.kind) {
    case LocalKind::kInt:
      return t.get_int(v) == 0;
    case LocalKind::kUint:
      return t.get_uint(v) == 0;
    case LocalKind::kString:
      return static_cast<const std::string*>(v)->empty();
    case LocalKind::kBytes:
      return static_cast<const std::vector<uint8_t>*>(v)->empty();
    case LocalKind::kList:
      return t.list_size(v) == 0;
    case LocalKind::kRecord:
      return false;  // records are always sent, even when all zero
  }
  return false;
}

void EncodeRecord(const LocalType& t, const void* v, std::string& out);

void EncodeAny(const LocalType& t, const void* v, std::string& out) {
  switch (t.kind) {
    case LocalKind::kInt:
      AppendInt(out, t.get_int(v));
      break;
    case LocalKind::kUint:
      AppendUint(out, t.get_uint(v));
      break;
    case LocalKind::kString:
      AppendString(out, *static_cast<const std::string*>(v));
      break;
    case LocalKind::kBytes: {
      const auto& b = *static_cast<const std::vector<uint8_t>*>(v);
      AppendUint(out, b.size());
      out.append(reinterpret_cast<const char*>(b.data()), b.size());
      break;
    }
    case LocalKind::kList: {
      size_t n = t.list_size(v);
      AppendUint(out, n);
      const LocalType& e = *t.elem();
      for (size_t i = 0; i < n; ++i) EncodeAny(e, t.list_at(v, i), out);
      break;
    }
    case LocalKind::kRecord:
      EncodeRecord(t, v, out);
      break;
  }
}

void EncodeRecord(const LocalType& t, const void* v, std::string& out) {
  int64_t last = -1;
  const auto& fields = *t.fields();
  for (size_t i = 0; i < fields.size(); ++i) {
    const LocalType& ft = *fields[i].type();
    const void* fv = fields[i].addr(const_cast<void*>(v));
    if (IsZero(ft, fv)) continue;
    AppendUint(out, static_cast<uint64_t>(static_cast<int64_t>(i) - last));
    EncodeAny(ft, fv, out);
    last = static_cast<int64_t>(i);
  }
  out.push_back(0);
}

bool IsComposite(const LocalType& t) { return t.kind == LocalKind::kList || t.kind == LocalKind::kRecord; }

}  // namespace

RecordStreamWriter::RecordStreamWriter(WriteFn sink) : sink_(std::move(sink)) {}

Result<std::string> EncodeValueToString(const LocalType& type, const void* value) {
  std::string out;
  RecordStreamWriter w([&out](std::span<const uint8_t> d) -> Error {
    out.append(reinterpret_cast<const char*>(d.data()), d.size());
    return {};
  });
  if (Error err = w.EncodeValue(type, value)) return err;
  return out;
}

int64_t RecordStreamWriter::IdOf(const LocalType& t) {
  switch (t.kind) {
    case LocalKind::kInt:
      return wire::kIdInt;
    case LocalKind::kUint:
      return wire::kIdUint;
    case LocalKind::kString:
      return wire::kIdString;
    case LocalKind::kBytes:
      return wire::kIdBytes;
    default:
      return ids_.at(&t);
  }
}

// A record takes its id before the types of its fields; a list takes its id
// after its element type.
void RecordStreamWriter::AssignIds(const LocalType& t) {
  if (!IsComposite(t) || ids_.contains(&t)) return;
  if (t.kind == LocalKind::kRecord) {
    ids_[&t] = next_id_++;
    for (const auto& f : *t.fields()) AssignIds(*f.type());
  } else {
    AssignIds(*t.elem());
    ids_[&t] = next_id_++;
  }
}

Error RecordStreamWriter::SendDefinitions(const LocalType& t) {
  if (!IsComposite(t) || sent_.contains(&t)) return {};
  sent_.insert(&t);
  const int64_t id = IdOf(t);
  std::string body;
  AppendInt(body, -id);
  // The type description record: exactly one of its fields is present.
  std::string common;
  AppendUint(common, 1);  // name
  AppendString(common, t.name);
  AppendUint(common, 1);  // id
  AppendInt(common, id);
  common.push_back(0);
  if (t.kind == LocalKind::kList) {
    AppendUint(body, wire::kDescList + 1);
    AppendUint(body, 1);  // common part
    body += common;
    AppendUint(body, 1);  // element id
    AppendInt(body, IdOf(*t.elem()));
    body.push_back(0);
  } else {
    AppendUint(body, wire::kDescRecord + 1);
    AppendUint(body, 1);  // common part
    body += common;
    const auto& fields = *t.fields();
    if (!fields.empty()) {
      AppendUint(body, 1);  // list of field descriptions
      AppendUint(body, fields.size());
      for (const auto& f : fields) {
        AppendUint(body, 1);
        AppendString(body, f.name);
        AppendUint(body, 1);
        AppendInt(body, IdOf(*f.type()));
        body.push_back(0);
      }
    }
    body.push_back(0);
  }
  body.push_back(0);  // end of the type description
  if (Error err = WriteMessage(body)) return err;
  if (t.kind == LocalKind::kList) return SendDefinitions(*t.elem());
  for (const auto& f : *t.fields()) {
    if (Error err = SendDefinitions(*f.type())) return err;
  }
  return {};
}

Error RecordStreamWriter::WriteMessage(const std::string& body) {
  if (body.size() >= kMaxMessageSize) return Error("message too big");
  std::string head;
  AppendUint(head, body.size());
  if (Error err = sink_(std::span(reinterpret_cast<const uint8_t*>(head.data()), head.size()))) return err;
  return sink_(std::span(reinterpret_cast<const uint8_t*>(body.data()), body.size()));
}

Error RecordStreamWriter::EncodeValue(const LocalType& type, const void* value) {
  if (type.kind != LocalKind::kRecord) return Error("only records can be encoded as values");
  AssignIds(type);
  if (Error err = SendDefinitions(type)) return err;
  std::string body;
  AppendInt(body, IdOf(type));
  EncodeRecord(type, value, body);
  return WriteMessage(body);
}

}  // namespace nubrix::pack
