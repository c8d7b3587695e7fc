// The per-game registry record under "Software\Nubrix\Games\<pid>": where
// the game is installed, and when it was last downloaded and started.
// None of these log; callers do.
#pragma once

#include <cstdint>
#include <string>

#include "base/clock.h"
#include "base/error.h"

namespace nubrix::game {

inline constexpr char kGamesKeyPath[] = "Software\\Nubrix\\Games";
// Kept by the earlier access-point program: one value per pid holding the
// game's executable path, or "removed".
inline constexpr char kApGamesKeyPath[] = "Software\\Nubrix\\Access point\\Games";

// "Software\Nubrix\Games\<pid>".
std::string GameKeyPath(uint16_t pid);

// Writes InstallLocation, creating the key when needed.
Error RegisterGame(uint16_t pid, const std::string& location);
// Deletes the values only when InstallLocation is exactly `location`,
// so that removing one copy never unregisters another; the result of
// deleting InstallLocation, else no error.
Error UnRegisterGame(uint16_t pid, const std::string& location);
// Marks `location` as the folder the agent made itself for the game (it did
// not exist before the game's first download), creating the key when
// needed: a removal deletes the listed files below it whatever they hold.
// Elsewhere only the files that are still the build's are deleted.
Error SetGameCreatedFolder(uint16_t pid, const std::string& location);
// Whether `location` names the folder marked for the game (separators and
// dots aside).
bool IsGameCreatedFolder(uint16_t pid, const std::string& location);
// Write the clock's time into an existing key (no key is created).
Error SetGameDownloadTime(uint16_t pid, Clock& clock = SystemClock());
Error SetGameStartTime(uint16_t pid, Clock& clock = SystemClock());

struct DownloadedAgo {
  int64_t seconds = 0;
  bool found = false;
};
// Seconds since the last download of a game never started since: found
// only when StartTime is unreadable and DownloadTime readable.
DownloadedAgo GetGameDownloadedAgo(uint16_t pid, Clock& clock = SystemClock());

}  // namespace nubrix::game
