// Programs of the machine that builds the tests (Debian's bsdiff and
// bspatch), run on files of a test. Under Wine a Windows test starts them
// too: Wine runs a Unix program given by its Z: path, with Unix paths as
// its arguments.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace nubrix::pack::testing {

// How to start `name`; nullopt when this machine has no such program (on
// Windows: when the test does not run under Wine).
std::optional<std::string> FindHostProgram(const std::string& name);

// Runs `program` (from FindHostProgram) with `args` (plain words or paths of
// this test's files) and waits: its exit code, or -1 when it could not run.
int RunHostProgram(const std::string& program, const std::vector<std::filesystem::path>& args);

}  // namespace nubrix::pack::testing
