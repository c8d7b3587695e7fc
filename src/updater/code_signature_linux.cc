#include "updater/code_signature.h"

namespace nubrix::updater {

// Linux executables carry no signature of their own.
std::string_view BuiltInCodeSigner() { return {}; }

Error VerifyCodeSignature(const std::string&, std::string_view) { return {}; }

}  // namespace nubrix::updater
