// How the manifest records appear in the typed record stream: their wire
// names and fields in wire order.
#pragma once

#include <vector>

#include "pack/format/manifest.h"
#include "pack/format/record_stream.h"

namespace nubrix::pack {

// Maps the manifest structs to the typed record stream, giving each a wire name and an ordered
// field table. Meta is the root: its table leads to MetaInfo and to the MetaEntry list, whose
// entries lead to MetaChunk. The encoder and decoder reach these tables through TypeOf, and the
// decoder matches fields by name, so a renamed string no longer matches manifests already stored.
template <>
struct RecordSchema<MetaChunk> {
  static constexpr std::string_view kName = "MetaChunk";
  static const std::vector<LocalField>& Fields() {
    // Built once on first use and kept for the program's life, because LocalType hands out a
    // pointer to this vector.
    static const std::vector<LocalField> f = {
        FieldOf<&MetaChunk::Hash>("Hash"),
        FieldOf<&MetaChunk::PackNumber>("PackNumber"),
        FieldOf<&MetaChunk::PackOffset>("PackOffset"),
        FieldOf<&MetaChunk::SizeUncompressed>("SizeUncompressed"),
        FieldOf<&MetaChunk::SizeCompressed>("SizeCompressed"),
    };
    return f;
  }
};

template <>
struct RecordSchema<MetaEntry> {
  // The Chunks field gets its list type from the member's C++ type, here "[]pack.MetaChunk".
  static constexpr std::string_view kName = "MetaEntry";
  static const std::vector<LocalField>& Fields() {
    static const std::vector<LocalField> f = {
        FieldOf<&MetaEntry::Path>("Path"),
        FieldOf<&MetaEntry::Time>("Time"),
        FieldOf<&MetaEntry::SizeUncompressed>("SizeUncompressed"),
        FieldOf<&MetaEntry::SizeCompressed>("SizeCompressed"),
        FieldOf<&MetaEntry::Chunks>("Chunks"),
    };
    return f;
  }
};

template <>
struct RecordSchema<MetaInfo> {
  static constexpr std::string_view kName = "MetaInfo";
  static const std::vector<LocalField>& Fields() {
    static const std::vector<LocalField> f = {
        FieldOf<&MetaInfo::Id>("Id"),
        FieldOf<&MetaInfo::Type>("Type"),
        FieldOf<&MetaInfo::Time>("Time"),
        FieldOf<&MetaInfo::SizeUncompressed>("SizeUncompressed"),
        FieldOf<&MetaInfo::SizeCompressed>("SizeCompressed"),
        FieldOf<&MetaInfo::FilesCount>("FilesCount"),
        FieldOf<&MetaInfo::CompressionAlgorithm>("CompressionAlgorithm"),
        FieldOf<&MetaInfo::PacksCount>("PacksCount"),
        FieldOf<&MetaInfo::FileChunkSize>("FileChunkSize"),
    };
    return f;
  }
};

// Comes after the records it nests, since a specialisation must be declared before anything
// instantiates it.
template <>
struct RecordSchema<Meta> {
  static constexpr std::string_view kName = "Meta";
  static const std::vector<LocalField>& Fields() {
    static const std::vector<LocalField> f = {
        FieldOf<&Meta::Info>("Info"),
        FieldOf<&Meta::Entries>("Entries"),
    };
    return f;
  }
};

}  // namespace nubrix::pack
