// The input limits an administrator may move in the registry store.
#include "settings/limits.h"

#include <gtest/gtest.h>

#include "platform/registry/setting_storage.h"
#include "registry_test_env.h"
#include "settings/settings.h"

namespace nubrix::settings {
namespace {

TEST(InputLimits, DefaultsStoredValuesAndTheirRange) {
  platform::testing::ScopedRegistryHome home;
  const platform::SettingStorage store(kApKeyPath);
  InputLimits l = LoadInputLimits();
  EXPECT_EQ(l.json_max_depth, 128u);
  EXPECT_EQ(l.frame_max_bytes, size_t{64} << 20);

  struct Case {
    int64_t depth, frame;
    size_t want_depth, want_frame;
  };
  const Case cases[] = {
      {64, 1 << 20, 64, 1 << 20},
      {0, 0, kMinJsonMaxDepth, kMinFrameMaxBytes},  // no limit is no choice
      {-5, -5, kMinJsonMaxDepth, kMinFrameMaxBytes},
      {int64_t{1} << 40, int64_t{1} << 40, kMaxJsonMaxDepth, kMaxFrameMaxBytes},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(store.SetInt64Value(kJsonMaxDepthValue, c.depth));
    ASSERT_FALSE(store.SetInt64Value(kFrameMaxBytesValue, c.frame));
    l = LoadInputLimits();
    EXPECT_EQ(l.json_max_depth, c.want_depth) << c.depth;
    EXPECT_EQ(l.frame_max_bytes, c.want_frame) << c.frame;
  }
  // A value of another type is the default.
  ASSERT_FALSE(store.SetStringValue(kJsonMaxDepthValue, "deep"));
  EXPECT_EQ(LoadInputLimits().json_max_depth, 128u);
}

}  // namespace
}  // namespace nubrix::settings
