// The update information file the service publishes per branch and
// platform, the addresses of the files, and the names of the executables
// taking part in a relaunch.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace nubrix::updater {

struct Info {
  std::string Id;    // "id": the published build; names the folder of its executable
  std::string Hash;  // "hash": SHA-256 of the uncompressed executable, hexadecimal
  // "version": the version the executable carries; needed with an update key.
  std::string Version;
  // "sig": Ed25519 signature of the version and the digest, hexadecimal.
  std::string Sig;
};

// Reads the information file; keys match without regard to case.
Result<Info> DecodeInfo(std::string_view body);

// "<url>/<branch>/<os>-<arch>.json?r=<unix seconds>".
std::string InfoUrl(std::string_view update_url, std::string_view branch, std::string_view os,
                    std::string_view arch, int64_t unix_seconds);
// "<url>/<id>/<os>-<arch>"; the id is escaped as one path element, so an
// id from the network cannot step into another folder of the server.
std::string ExecutableUrl(std::string_view update_url, std::string_view id, std::string_view os,
                          std::string_view arch);

// "agent" -> "agent-update" (Linux), "agent.exe" -> "agent-update.exe"
// (Windows: `suffix` ".exe"). Fails with "invalid name" when the path does
// not end in the suffix or has no file name.
Result<std::string> TemporaryName(std::string_view executable, std::string_view suffix);
// The reverse, for the temporary executable; "invalid name" when the path is
// not one.
Result<std::string> MainName(std::string_view temporary, std::string_view suffix);
// The program's own arguments without any "--update=..." one, followed by
// "--update=<mode>".
std::vector<std::string> PassOnArguments(const std::vector<std::string>& own_args, std::string_view mode);

}  // namespace nubrix::updater
