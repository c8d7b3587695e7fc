// The command dispatcher of nubrix-pack: publishes game builds in the service's package format.
#include <iostream>
#include <string>
#include <vector>

#include "args.h"
#include "commands.h"
#include "pack_main.h"

namespace {

// The defaults quoted here are plain text, not tied to the code that applies them, so a changed
// option or default has to be edited here as well.
constexpr char kUsage[] =
    "usage:\n"
    "  nubrix-pack build <folder> <out> --id <build> [--chunk-size N] [--level L] [--threads T]\n"
    "                    [--os OS] [--arch ARCH]\n"
    "      writes <out>/<build>/<os>-<arch>.meta and .contents (chunks of N bytes, 1M default,\n"
    "      Zstandard level L, 3 default, on T threads, one per CPU the tool may use by default)\n"
    "  nubrix-pack patch <old-build> <new-build> <out> --from <id> --to <id> [--threads T]\n"
    "                    [--memory BYTES] [--chunk-size N] [--level L] [--os OS] [--arch ARCH]\n"
    "      writes the step <from> -> <to> as <out>/<from>/<os>-<arch>-patch.json, .meta and\n"
    "      .contents (BSDIFF40 patches of changed files, chunks of new files, removed files\n"
    "      listed), diffing on T threads within about BYTES of memory (2G default)\n"
    "  nubrix-pack inspect <file>\n"
    "      prints a manifest, a patch manifest or a patch description as JSON\n"
    "  nubrix-pack verify <meta> <folder> [--threads T]\n"
    "      checks a folder against a manifest; exit 1 and a list of bad files if it differs\n";

}  // namespace

namespace nubrix::packtool {

// Takes the arguments without the program name. Running with no words counts as wrong usage and
// returns 2, while asking for help prints the same text and returns 0.
int PackMain(const std::vector<std::string>& words) {
  if (words.empty() || words[0] == "help" || words[0] == "--help" || words[0] == "-h") {
    std::cout << kUsage;
    return words.empty() ? 2 : 0;
  }
  // One list of option names serves all four commands, so a new option of one of them belongs here
  // too. Parsing comes before the command is looked at, so a parse error is reported first even
  // when the command is unknown.
  auto args = ParseArgs(words, {"id", "chunk-size", "level", "threads", "os", "arch", "from", "to", "memory"});
  if (args.err) {
    std::cerr << args.err.Text() << "\n" << kUsage;
    return 2;
  }
  // The command is the first word, not the first positional: with --threads 4 build, cmd would be
  // --threads.
  const std::string& cmd = words[0];
  if (cmd == "build") return RunBuild(args.value, std::cout, std::cerr);
  if (cmd == "patch") return RunPatch(args.value, std::cout, std::cerr);
  if (cmd == "inspect") return RunInspect(args.value, std::cout, std::cerr);
  if (cmd == "verify") return RunVerify(args.value, std::cout, std::cerr);
  std::cerr << "unknown command " << cmd << "\n" << kUsage;
  return 2;
}

}  // namespace nubrix::packtool
