// The subcommands of nubrix-pack. Each returns the process exit code and
// writes its report to `out`, problems to `err`.
#pragma once

#include <ostream>

#include "args.h"

namespace nubrix::packtool {

// build <folder> <out> --id <build> [--chunk-size N] [--level L]
//       [--threads T] [--os OS] [--arch ARCH]
int RunBuild(const Args& args, std::ostream& out, std::ostream& err);
// patch <old-build> <new-build> <out> --from <id> --to <id> [--threads T]
//       [--memory BYTES] [--chunk-size N] [--level L] [--os OS] [--arch ARCH]
int RunPatch(const Args& args, std::ostream& out, std::ostream& err);
// inspect <meta | patch meta | patch description>
int RunInspect(const Args& args, std::ostream& out, std::ostream& err);
// verify <meta> <folder> [--threads T]
int RunVerify(const Args& args, std::ostream& out, std::ostream& err);

}  // namespace nubrix::packtool
