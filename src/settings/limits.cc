#include "settings/limits.h"

#include <algorithm>
#include <cstdint>

#include "platform/registry/setting_storage.h"
#include "settings/settings.h"

namespace nubrix::settings {
namespace {

size_t ReadLimit(const platform::SettingStorage& store, const char* name, size_t def, size_t lo, size_t hi) {
  auto [v, err] = store.GetInt64Value(name);
  if (err) return def;
  return static_cast<size_t>(std::clamp<int64_t>(v, static_cast<int64_t>(lo), static_cast<int64_t>(hi)));
}

}  // namespace

InputLimits LoadInputLimits() {
  const platform::SettingStorage store(kApKeyPath);
  InputLimits l;
  l.json_max_depth = ReadLimit(store, kJsonMaxDepthValue, kDefaultJsonMaxDepth, kMinJsonMaxDepth, kMaxJsonMaxDepth);
  l.frame_max_bytes =
      ReadLimit(store, kFrameMaxBytesValue, kDefaultFrameMaxBytes, kMinFrameMaxBytes, kMaxFrameMaxBytes);
  return l;
}

}  // namespace nubrix::settings
