#include "game/registry/game_registry.h"

#include <filesystem>

#include "base/gofmt.h"
#include "base/u8path.h"
#include "platform/registry/registry.h"

namespace nubrix::game {
namespace {

using platform::RegistryRoot;

constexpr char kInstallLocation[] = "InstallLocation";
constexpr char kDownloadTime[] = "DownloadTime";
constexpr char kStartTime[] = "StartTime";
constexpr char kCreatedFolder[] = "CreatedFolder";

// One spelling of a folder: the games folder's path joined by the manager
// and by discovery may differ in separators and dots, never in the folder.
std::filesystem::path SameFolder(const std::string& location) {
  std::string p = location;
  while (p.size() > 1 && (p.back() == '/' || p.back() == '\\')) p.pop_back();
  return tools::U8Path(p).lexically_normal();
}

Result<platform::RegistryKey> OpenOrCreate(uint16_t pid) {
  auto opened = platform::OpenRegistryKey(RegistryRoot::kCurrentUser, GameKeyPath(pid));
  if (!opened.err) return opened;
  return platform::CreateRegistryKey(RegistryRoot::kCurrentUser, GameKeyPath(pid));
}

Error SetTime(uint16_t pid, const char* name, Clock& clock) {
  auto [key, err] = platform::OpenRegistryKey(RegistryRoot::kCurrentUser, GameKeyPath(pid));
  if (err) return err;
  return key.SetQword(name, static_cast<uint64_t>(clock.UnixSeconds()));
}

}  // namespace

std::string GameKeyPath(uint16_t pid) { return Sprintf("%s\\%d", kGamesKeyPath, pid); }

Error RegisterGame(uint16_t pid, const std::string& location) {
  auto [key, err] = OpenOrCreate(pid);
  if (err) return err;
  return key.SetString(kInstallLocation, location);
}

Error SetGameCreatedFolder(uint16_t pid, const std::string& location) {
  auto [key, err] = OpenOrCreate(pid);
  if (err) return err;
  return key.SetString(kCreatedFolder, location);
}

bool IsGameCreatedFolder(uint16_t pid, const std::string& location) {
  auto [key, err] = platform::OpenRegistryKey(RegistryRoot::kCurrentUser, GameKeyPath(pid),
                                              platform::RegistryAccess::kRead);
  if (err) return false;
  auto [created, gerr] = key.GetString(kCreatedFolder);
  return !gerr && !location.empty() && !created.empty() && SameFolder(created) == SameFolder(location);
}

Error UnRegisterGame(uint16_t pid, const std::string& location) {
  auto [key, err] = platform::OpenRegistryKey(RegistryRoot::kCurrentUser, GameKeyPath(pid));
  if (err) return {};
  auto [current, gerr] = key.GetString(kInstallLocation);
  if (gerr || current != location) return {};
  Error result = key.DeleteValue(kInstallLocation);
  (void)key.DeleteValue(kDownloadTime);  // either may never have been written
  (void)key.DeleteValue(kStartTime);
  auto [created, cerr] = key.GetString(kCreatedFolder);
  if (!cerr && created == location) (void)key.DeleteValue(kCreatedFolder);
  return result;
}

Error SetGameDownloadTime(uint16_t pid, Clock& clock) { return SetTime(pid, kDownloadTime, clock); }
Error SetGameStartTime(uint16_t pid, Clock& clock) { return SetTime(pid, kStartTime, clock); }

DownloadedAgo GetGameDownloadedAgo(uint16_t pid, Clock& clock) {
  auto [key, err] = platform::OpenRegistryKey(RegistryRoot::kCurrentUser, GameKeyPath(pid),
                                              platform::RegistryAccess::kRead);
  if (err) return {};
  if (!key.GetInteger(kStartTime).err) return {};
  auto [downloaded, derr] = key.GetInteger(kDownloadTime);
  if (derr) return {};
  return {clock.UnixSeconds() - static_cast<int64_t>(downloaded), true};
}

}  // namespace nubrix::game
