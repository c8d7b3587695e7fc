// Ed25519 signatures of published builds. The update key belongs to the
// service configuration of the branch ("update-key": built in for the
// shipped branches, from the custom file for "custom"); with one, a build is
// applied only when the signature in its information file covers its
// version and digest (build_info::UpdateSignedText), so a signature once
// made for an older build never makes it current again.
#pragma once

#include <string_view>

#include "base/error.h"

namespace nubrix::updater {

// Checks `sig_hex` (64 bytes, hexadecimal) over the text that signs
// `version` and `sha256_hex` with `public_key_hex` (32 bytes, hexadecimal).
// Errors: "invalid update key", "update signature missing",
// "update signature invalid".
Error VerifyUpdateSignature(std::string_view version, std::string_view sha256_hex, std::string_view public_key_hex,
                            std::string_view sig_hex);

}  // namespace nubrix::updater
