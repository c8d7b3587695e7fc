// System call failures as error values, in the "op path: reason" form.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace nubrix::tools {

// The errno of a failed call, carried as the payload of SysError errors.
struct SysErrno {
  int value = 0;
};

// "open /a/b: no such file or directory" with SysErrno{e} as payload.
Error SysError(std::string_view op, std::string_view path, int e);

}  // namespace nubrix::tools
