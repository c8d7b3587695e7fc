#include "log/log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

namespace nubrix::log {
namespace {

std::vector<std::string> Capture(uint8_t logger_level, const std::vector<uint8_t>& levels) {
  std::vector<std::string> lines;
  WriterLogger l([&](std::string_view s) { lines.emplace_back(s); }, logger_level);
  for (uint8_t lv : levels) {
    FmtArg arg(static_cast<int>(lv));
    l.Write(lv, "msg %d", std::span<const FmtArg>(&arg, 1));
  }
  return lines;
}

TEST(WriterLogger, LineFormatAndLevelFilter) {
  auto lines = Capture(4, {0, 1, 2, 3, 4, 5, 7, 8});
  ASSERT_EQ(lines.size(), 4u);
  std::regex re(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} \[\d{6}\]\[EMERGENCY\] msg 1\n$)");
  EXPECT_TRUE(std::regex_match(lines[0], re)) << lines[0];
  EXPECT_NE(lines[3].find("[ERROR] msg 4"), std::string::npos);

  EXPECT_EQ(Capture(200, {8}).size(), 1u);  // above 8 acts as 8
  EXPECT_EQ(Capture(8, {0}).size(), 0u);    // level 0 is never written
}

TEST(WriterLogger, KeepsOneLineBreak) {
  std::string out;
  WriterLogger l([&](std::string_view s) { out += s; }, 8);
  l.Write(8, "ends\n", {});
  l.Write(8, "plain", {});
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2);
}

TEST(LogPath, BesideExecutable) {
  EXPECT_EQ(LogPathForExecutable("C:\\a\\agent-update.exe"), "C:\\a\\agent.log");
  EXPECT_EQ(LogPathForExecutable("C:\\a\\agent.exe"), "C:\\a\\agent.log");
  EXPECT_EQ(LogPathForExecutable("/opt/nubrix-agent"), "/opt/nubrix-agent.log");
  EXPECT_EQ(LogPathForExecutable("/opt/nubrix-agent-update"), "/opt/nubrix-agent.log");
}

TEST(FileLogger, RotatesOnlyAboveFourMiB) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("logtest-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::string path = (dir / "a.log").string();
  auto fill = [&](size_t n) {
    std::ofstream(path, std::ios::binary) << std::string(n, 'x');
  };
  fill(4194304);
  MultiLogger m;
  AddFileLoggerTo(m, 8, path);
  EXPECT_FALSE(fs::exists(path + ".1"));
  std::ofstream(path + ".1") << "old";
  fill(4194305);
  AddFileLoggerTo(m, 8, path);
  EXPECT_EQ(fs::file_size(path + ".1"), 4194305u);
  EXPECT_EQ(fs::file_size(path), 0u);
  FmtArg a("x");
  m.Write(7, "hello %s", std::span<const FmtArg>(&a, 1));
  EXPECT_GT(fs::file_size(path), 0u);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace nubrix::log
