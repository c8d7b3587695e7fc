// Fixed numbers of the typed record stream shared by its reader and writer.
#pragma once

#include <cstdint>

namespace nubrix::pack::wire {

// Predefined type ids, never defined in a stream.
inline constexpr int64_t kIdBool = 1;
inline constexpr int64_t kIdInt = 2;
inline constexpr int64_t kIdUint = 3;
inline constexpr int64_t kIdFloat = 4;
inline constexpr int64_t kIdBytes = 5;
inline constexpr int64_t kIdString = 6;
inline constexpr int64_t kIdComplex = 7;
inline constexpr int64_t kIdInterface = 8;

// Field numbers of a type description record.
inline constexpr uint64_t kDescArray = 0;
inline constexpr uint64_t kDescList = 1;
inline constexpr uint64_t kDescRecord = 2;
inline constexpr uint64_t kDescMap = 3;
inline constexpr uint64_t kDescLast = 6;  // 4..6: types with their own encoding

}  // namespace nubrix::pack::wire
