// The operating system's own signature on a downloaded build. A Windows
// build configured with a signing certificate (NUBRIX_SIGN_CERT) runs an
// update only when it carries a valid Authenticode signature, by that very
// certificate, that Windows trusts. Builds signed with the build's test
// certificate, Windows builds without one, and Linux check nothing here
// (the digest and the update key still apply).
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace nubrix::updater {

// The SHA-256 of the certificate this build was signed with, in
// hexadecimal; "" when the build was configured with none.
std::string_view BuiltInCodeSigner();

// Checks the Authenticode signature of the program at `path`: the system's
// verdict on the file's digest, the signature and the certificate's chain,
// and the signer's certificate being the one whose SHA-256 is `signer_sha256`
// (hexadecimal, either case). Nothing to check when `signer_sha256` is empty.
// Errors: "update signature does not verify: ..." and "update signed by
// another certificate".
Error VerifyCodeSignature(const std::string& path, std::string_view signer_sha256 = BuiltInCodeSigner());

}  // namespace nubrix::updater
