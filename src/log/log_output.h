// The few operating-system calls the logger makes, one file per platform.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace nubrix::log {

// The standard error's descriptor number, the same on every platform.
inline constexpr int kStandardError = 2;

// Writes all of `s` to the descriptor; failures lose the text silently.
void WriteAllTo(int fd, std::string_view s);
// Opens (creating) `path` for appending, owner-only where the file system
// has modes: a log line may hold what other users must not read. -1 on
// failure, also for a link or anything but a regular file of this user.
// The descriptor is not inherited by child processes.
int OpenForAppend(const std::string& path);
void CloseFd(int fd);
// Makes descriptor `fd` refer to the file `from` refers to and closes
// `from`, so that `fd` keeps its number (a fatal-signal handler writes to
// it by number). False when that failed; then both are as they were.
bool MoveFdOnto(int from, int fd);
std::tm LocalTime(std::time_t t);

}  // namespace nubrix::log
