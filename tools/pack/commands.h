// The subcommands of nubrix-pack. Each returns the process exit code and
// writes its report to `out`, problems to `err`.
#pragma once

#include <ostream>

#include "args.h"

namespace nubrix::packtool {

// build <folder> <out> --id <build> [--chunk-size N] [--level L]
//       [--threads T] [--os OS] [--arch ARCH]
int RunBuild(const Args& args, std::ostream& out, std::ostream& err);
// inspect <meta>
int RunInspect(const Args& args, std::ostream& out, std::ostream& err);
// verify <meta> <folder> [--threads T]
int RunVerify(const Args& args, std::ostream& out, std::ostream& err);

}  // namespace nubrix::packtool
