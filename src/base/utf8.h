// UTF-8 encoding of single code points, shared by the formatter and the
// path conversions.
#pragma once

#include <cstdint>
#include <string>

namespace nubrix {

// The UTF-8 form of `cp`; a surrogate or a value past U+10FFFF gives U+FFFD.
std::string EncodeUtf8(uint32_t cp);

}  // namespace nubrix
