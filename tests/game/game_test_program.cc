// A stand-in for games and their helper programs in launcher tests.
//   record <file> <code> [args...]  writes its arguments, one per line, and
//                                   exits with <code>
//   wait <started> <go>             creates <started>, then ends once <go>
//                                   exists, leaving <started>.done
//   handover <game> <trigger> <started> <go>
//                                   leaves at once; a process of its own
//                                   starts "<game> wait <started> <go>" once
//                                   <trigger> exists
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace {

bool Exists(const char* path) {
  struct stat st{};
  return ::stat(path, &st) == 0;
}

void WaitFor(const char* path) {
  // A test that fails leaves no process behind for long.
  for (int i = 0; i < 6000 && !Exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "record" && argc >= 4) {
    std::ofstream out(argv[2]);
    for (int i = 4; i < argc; ++i) out << argv[i] << "\n";
    return std::atoi(argv[3]);
  }
  if (mode == "wait" && argc == 4) {
    std::ofstream(argv[2]) << "started";
    WaitFor(argv[3]);
    std::ofstream(std::string(argv[2]) + ".done") << "done";
    return 0;
  }
  if (mode == "handover" && argc == 6) {
    pid_t child = ::fork();
    if (child < 0) return 1;
    if (child > 0) return 0;
    ::setsid();
    WaitFor(argv[3]);
    char wait[] = "wait";
    char* args[] = {argv[2], wait, argv[4], argv[5], nullptr};
    ::execv(argv[2], args);
    std::_Exit(127);
  }
  std::fprintf(stderr, "bad arguments\n");
  return 64;
}
