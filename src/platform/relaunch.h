// What the self-updater needs from the system to hand the agent over to its
// next build: an atomic replacement of the executable's file, the start of
// the successor process, and a bounded wait for the predecessor to be gone.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/fs/file.h"

namespace nubrix::platform {

// The ending of executable file names: "" on Linux, ".exe" on Windows.
extern const std::string_view kExecutableSuffix;

// Moves `from` over `to` in one step: a reader of `to` sees the old file or
// the new one, never a mix, and a crash in between leaves one of the two.
// On Linux a rename, which also works while `to` runs; on Windows
// MoveFileEx with MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH, which
// fails while `to` still runs (the caller retries).
Error ReplaceFile(const std::string& from, const std::string& to);

// Creates `path` afresh for writing a program into (rwxr-xr-x on Linux).
// Whatever had the name before, a planted link included, is removed, never
// followed.
Result<File> CreateExecutableFile(const std::string& path);

// Makes the file's data durable before it is renamed into place.
Error SyncFile(const std::string& path);

uint32_t CurrentProcessId();

// Starts `file` with the argument vector `arguments` in `directory`, without
// waiting and without a shell. The new process learns this process's id
// (PredecessorPid) so it can wait for it to end before it touches files this
// one may still hold.
Error StartSuccessor(const std::string& file, const std::string& directory,
                     const std::vector<std::string>& arguments);

// The id StartSuccessor handed to this process; nullopt for an ordinary start.
std::optional<uint32_t> PredecessorPid();

// Waits until process `pid` has ended, at most `timeout`. True when it is
// gone (or never existed), false on timeout or when `st` stops.
bool WaitProcessGone(uint32_t pid, std::chrono::milliseconds timeout, std::stop_token st);

}  // namespace nubrix::platform
