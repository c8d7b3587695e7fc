// The log file rotates by size while the program runs: a stream of lines
// (frames from the network, say) never fills the disk.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "log/fatal_line.h"
#include "log/log.h"

namespace nubrix::log {
namespace {

namespace fs = std::filesystem;

std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(FileLoggerRotation, KeepsThreeBoundedFilesWhileRunning) {
  std::string templ = (fs::temp_directory_path() / "nubrix-rotate-XXXXXX").string();
  const fs::path dir = mkdtemp(templ.data());
  const std::string path = (dir / "agent.log").string();
  constexpr uint64_t kLimit = 4096;
  MultiLogger m;
  AddFileLoggerTo(m, 8, path, kLimit);
  for (int i = 0; i < 1000; ++i) {
    FmtArg arg(i);
    m.Write(8, "frame line %d ..............................................", std::span<const FmtArg>(&arg, 1));
  }
  for (const char* suffix : {"", ".1", ".2"}) {
    const fs::path f = path + suffix;
    ASSERT_TRUE(fs::exists(f)) << suffix;
    EXPECT_LE(fs::file_size(f), kLimit) << suffix;
    // An older file was full when it moved aside.
    if (*suffix) {
      EXPECT_GT(fs::file_size(f), kLimit - 100) << suffix;
    }
    struct stat st{};
    ASSERT_EQ(::stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << suffix;
  }
  EXPECT_FALSE(fs::exists(path + ".3"));
  // The newest line is in the current file, the lines just before it in the
  // older ones, in order.
  EXPECT_NE(Read(path).find("frame line 999 "), std::string::npos);
  const std::string older = Read(path + ".2") + Read(path + ".1") + Read(path);
  EXPECT_LT(older.find("frame line 950 "), older.find("frame line 999 "));
  // A fatal signal's line, written by descriptor number, lands in the file
  // the lines go to now, not in one rotated away (or in whatever file
  // took over a closed number).
  WriteFatalLine("after rotations");
  EXPECT_NE(Read(path).find("[CRITICAL] after rotations"), std::string::npos);
  EXPECT_EQ((Read(path + ".1") + Read(path + ".2")).find("after rotations"), std::string::npos);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace nubrix::log
