// How the patch manifest records appear in the typed record stream.
#pragma once

#include <vector>

#include "pack/format/manifest_schema.h"
#include "pack/patch_format/patch_manifest.h"

namespace nubrix::pack {

template <>
struct RecordSchema<MetaPatchInfo> {
  static constexpr std::string_view kName = "MetaPatchInfo";
  static const std::vector<LocalField>& Fields() {
    static const std::vector<LocalField> f = {
        FieldOf<&MetaPatchInfo::Type>("Type"),
        FieldOf<&MetaPatchInfo::Id>("Id"),
        FieldOf<&MetaPatchInfo::Time>("Time"),
        FieldOf<&MetaPatchInfo::SourceSize>("SourceSize"),
        FieldOf<&MetaPatchInfo::TargetSize>("TargetSize"),
        FieldOf<&MetaPatchInfo::DiffSize>("DiffSize"),
        FieldOf<&MetaPatchInfo::FilesCount>("FilesCount"),
        FieldOf<&MetaPatchInfo::CompressionAlgorithm>("CompressionAlgorithm"),
    };
    return f;
  }
};

template <>
struct RecordSchema<MetaPatchEntry> {
  static constexpr std::string_view kName = "MetaPatchEntry";
  static const std::vector<LocalField>& Fields() {
    static const std::vector<LocalField> f = {
        FieldOf<&MetaPatchEntry::Path>("Path"),
        FieldOf<&MetaPatchEntry::DiffOffset>("DiffOffset"),
        FieldOf<&MetaPatchEntry::DiffSize>("DiffSize"),
        FieldOf<&MetaPatchEntry::SourceSize>("SourceSize"),
        FieldOf<&MetaPatchEntry::SourceHash>("SourceHash"),
        FieldOf<&MetaPatchEntry::TargetSize>("TargetSize"),
        FieldOf<&MetaPatchEntry::TargetHash>("TargetHash"),
        FieldOf<&MetaPatchEntry::TargetTime>("TargetTime"),
    };
    return f;
  }
};

template <>
struct RecordSchema<MetaPatchRemove> {
  static constexpr std::string_view kName = "MetaPatchRemove";
  static const std::vector<LocalField>& Fields() {
    static const std::vector<LocalField> f = {
        FieldOf<&MetaPatchRemove::Path>("Path"),
    };
    return f;
  }
};

template <>
struct RecordSchema<MetaPatch> {
  static constexpr std::string_view kName = "MetaPatch";
  static const std::vector<LocalField>& Fields() {
    static const std::vector<LocalField> f = {
        FieldOf<&MetaPatch::Info>("Info"),
        FieldOf<&MetaPatch::PatchEntries>("PatchEntries"),
        FieldOf<&MetaPatch::NewEntries>("NewEntries"),
        FieldOf<&MetaPatch::RemoveEntries>("RemoveEntries"),
    };
    return f;
  }
};

}  // namespace nubrix::pack
