// nubrix-pack: publishes game builds in the service's package format.
#include <string>
#include <vector>

#include "pack_main.h"

int main(int argc, char** argv) {
  return nubrix::packtool::PackMain(std::vector<std::string>(argv + 1, argv + argc));
}
