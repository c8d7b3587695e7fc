// MD5 as 32 lower-case hex characters: the key stream of scrambled registry
// values. OpenSSL on Linux, the system's CNG on Windows.
#pragma once

#include <string>
#include <string_view>

namespace nubrix::platform {

std::string RegistryMd5Hex(std::string_view data);

}  // namespace nubrix::platform
