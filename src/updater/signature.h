// Detached Ed25519 signatures of published executables. A deployment that
// builds the agent with a public key (the CMake cache variable
// NUBRIX_UPDATE_PUBKEY, 64 hexadecimal digits) accepts only executables
// signed with the matching private key; without one, the digest in the
// update information is the only check.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace nubrix::updater {

// The key this build was made with, hexadecimal; "" when none.
std::string_view BuiltInUpdateKey();

// Checks `sig_hex` (64 bytes, hexadecimal) over the whole file at `path`
// with `public_key_hex` (32 bytes, hexadecimal). Files above `max_size`
// bytes are refused before they are read.
// Errors: "invalid update key", "update signature missing",
// "update signature invalid", or the file's read error.
Error VerifyFileSignature(const std::string& path, std::string_view public_key_hex, std::string_view sig_hex,
                          int64_t max_size);

}  // namespace nubrix::updater
