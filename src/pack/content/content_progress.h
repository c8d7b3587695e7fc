// How the content pipeline reports bytes to its progress receiver.
#pragma once

#include <cstdint>

#include "pack/format/progress.h"

namespace nubrix::pack {

inline void AddMetric(ProgressReceiver* progress, uint8_t name, uint64_t value) {
  if (progress) progress->Add(ProgressMetric{name, value});
}

}  // namespace nubrix::pack
