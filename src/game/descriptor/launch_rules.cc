// The rules that pick a launch variant and a display title.
#include <algorithm>

#include "base/gofmt.h"
#include "base/u8path.h"
#include "game/descriptor/descriptor.h"
#include "game/descriptor/game_files.h"

namespace nubrix::game {
namespace {

// An absent list matches nothing, and neither does an empty one; a variant meant for everybody has
// to list "*".
bool MatchesAny(const std::optional<std::vector<std::string>>& list, const std::string& value) {
  if (!list) return false;
  return std::any_of(list->begin(), list->end(), [&](const std::string& e) { return e == "*" || e == value; });
}

// Both lists must match: locales ["de_DE"] with regions ["*"] accepts de_DE in whatever region,
// but no request for en_US.
bool Matches(const LaunchConfig& l, const std::string& locale, const std::string& region) {
  return MatchesAny(l.locales, locale) && MatchesAny(l.regions, region);
}

}  // namespace

Result<LaunchConfig> DistributiveConfig::GetLaunchConfig(const ExecArgs& args) const {
  if (!launch) return Error("not found");
  // A label hit ignores locale and region. A label that no variant carries is not an error: the
  // search goes on by locale and region below.
  if (!args.LaunchConfigLabel.empty()) {
    for (const LaunchConfig& l : *launch) {
      if (l.label == args.LaunchConfigLabel) return l;
    }
  }
  // Descriptor order decides. If the first variant lists "*" for both, later ones can be reached
  // by label alone.
  for (const LaunchConfig& l : *launch) {
    if (Matches(l, args.Locale, args.Region)) return l;
  }
  return Error("not found");
}

std::vector<std::string> DistributiveConfig::GetLaunchConfigLabels(const std::string& locale,
                                                                   const std::string& region) const {
  std::vector<std::string> labels;
  if (!launch) return labels;
  for (const LaunchConfig& l : *launch) {
    if (Matches(l, locale, region)) labels.push_back(l.label);
  }
  return labels;
}

std::string DistributiveConfig::GetTitle(const std::string& locale) const {
  if (titles) {
    // The fallback depends on the key, not the text: a title that is present but empty is returned
    // as it stands.
    if (auto it = titles->find(locale); it != titles->end()) return it->second;
    if (auto it = titles->find("en_US"); it != titles->end()) return it->second;
  }
  return Sprintf("Game %d", pid);
}

Result<std::string> DistributiveConfig::GetInstallLocation(const std::string& games_dir) const {
  if (Error err = CheckFolderName(install.directory)) return err.Wrap("install directory refused");
  // A relative folder would put the game wherever the agent happens to run.
  if (games_dir.empty() || !tools::U8Path(games_dir).is_absolute()) return Error("no usable games folder");
  return tools::JoinPath(games_dir, install.directory);
}

// Pid 7, branch "live", "win" and "x64" at second 100 give "<base>/7/live/win-x64.json?r=100". The
// parts are inserted without escaping, so callers pass them ready for a URL, with no slash at the
// end of the base.
std::string DescriptorUrl(const std::string& download_base_url, uint16_t pid, const std::string& branch,
                          const std::string& os_id, const std::string& arch_id, int64_t unix_seconds) {
  std::string file = Sprintf("%s-%s.json", os_id, arch_id);
  return Sprintf("%s/%d/%s/%s?r=%d", download_base_url, pid, branch, file, unix_seconds);
}

}  // namespace nubrix::game
