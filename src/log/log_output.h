// The few operating-system calls the logger makes, one file per platform.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace nubrix::log {

// Writes all of `s` to the descriptor; failures lose the text silently.
void WriteAllTo(int fd, std::string_view s);
// Opens (creating, mode 0664 where it applies) `path` for appending; -1 on
// failure. The descriptor is not inherited by child processes.
int OpenForAppend(const std::string& path);
std::tm LocalTime(std::time_t t);

}  // namespace nubrix::log
