// Feeds arbitrary descriptors to the reader the agent uses for the
// service's descriptors and for nbrx-info.json in a game folder. Whatever
// reads must choose launch variants and titles without trouble, and come
// back unchanged through the writer and the reader.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "game/descriptor/descriptor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(bytes), size);
  auto [d, err] = nubrix::game::ParseDistributionConfig(text);
  if (err) return 0;
  nubrix::game::ExecArgs args;
  args.Locale = "de_DE";
  args.Region = "EU";
  args.LaunchConfigLabel = "main";
  (void)d.GetLaunchConfig(args);
  (void)d.GetLaunchConfigLabels(args.Locale, args.Region);
  (void)d.GetTitle(args.Locale);
  (void)d.GetInstallLocation("/games");
  auto [again, aerr] = nubrix::game::ParseDistributionConfig(d.ToJson());
  if (aerr || !(again == d)) std::abort();
  return 0;
}
