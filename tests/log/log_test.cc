/*
 * Checks the loggers by the text that reaches a callback or the disk: line format, level filter,
 * log path, rotation on opening, file modes and the scrubbing of secrets. A MultiLogger hands each
 * line to the loggers added to it, with registered secrets already cut short; AddFileLoggerTo adds
 * one that writes to a file, moving an oversized one to .1 first. The list of secrets belongs to
 * the process, so the redaction tests clear it before and after themselves.
 */
#include "log/log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "log/redact.h"

namespace nubrix::log {
namespace {

// Writes one message per entry of levels and returns the lines that passed the filter. The message
// holds its own level, so "msg 4" shows which write it came from.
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
  // A higher number means more detail: 5, 7 and 8 are above the limit of 4, and 0 is never
  // written, which leaves the four lines for 1 to 4.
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
  // A line break is added only where the text does not already end in one, so two messages give
  // two breaks, not three.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2);
}

// Both .exe and a trailing -update are dropped before .log is added, so the agent and its updater
// arrive at the same path.
TEST(LogPath, BesideExecutable) {
  EXPECT_EQ(LogPathForExecutable("C:\\a\\agent-update.exe"), "C:\\a\\agent.log");
  EXPECT_EQ(LogPathForExecutable("C:\\a\\agent.exe"), "C:\\a\\agent.log");
  EXPECT_EQ(LogPathForExecutable("/opt/nubrix-agent"), "/opt/nubrix-agent.log");
  EXPECT_EQ(LogPathForExecutable("/opt/nubrix-agent-update"), "/opt/nubrix-agent.log");
}

TEST(FileLogger, RotatesOnlyAboveFourMiB) {
  namespace fs = std::filesystem;
  // The process id keeps test runs going on side by side out of each other's folder.
  fs::path dir = fs::temp_directory_path() / ("logtest-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::string path = (dir / "a.log").string();
  auto fill = [&](size_t n) {
    // The stream is a temporary, closed at the end of the statement, so the full size is on disk
    // before a logger looks at it.
    std::ofstream(path, std::ios::binary) << std::string(n, 'x');
  };
  // Exactly 4 MiB, 4 * 1024 * 1024 bytes, may stay; one byte more, as below, makes the file move
  // aside.
  fill(4194304);
  MultiLogger m;
  AddFileLoggerTo(m, 8, path);
  EXPECT_FALSE(fs::exists(path + ".1"));
  // An older .1 is in the way here; the rotation must replace it, so its size goes from 3 bytes to
  // 4194305.
  std::ofstream(path + ".1") << "old";
  fill(4194305);
  AddFileLoggerTo(m, 8, path);
  EXPECT_EQ(fs::file_size(path + ".1"), 4194305u);
  EXPECT_EQ(fs::file_size(path), 0u);
  FmtArg a("x");
  m.Write(7, "hello %s", std::span<const FmtArg>(&a, 1));
  // The loggers are still open at this point, so a line has to reach the file without waiting for
  // a close.
  EXPECT_GT(fs::file_size(path), 0u);
  fs::remove_all(dir);
}

// A fresh folder for one test, removed with everything in it.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    // mkdtemp overwrites the X's in place, so it needs a string it can change.
    std::string templ = (std::filesystem::temp_directory_path() / "nubrix-log-XXXXXX").string();
    path = mkdtemp(templ.data());
  }
  ~TempDir() { std::filesystem::remove_all(path); }
};

// Gives the permission bits of the path itself, since lstat does not follow links. A path that
// cannot be examined gives 0, which fails the comparisons with 0600.
mode_t ModeOf(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

TEST(FileLogger, IsOwnerOnlyAndNeverFollowsALink) {
  TempDir dir;
  const std::string path = (dir.path / "agent.log").string();
  MultiLogger m;
  AddFileLoggerTo(m, 8, path);
  EXPECT_EQ(ModeOf(path), 0600u) << "a new log file";

  // Files an older run left readable by everyone are narrowed, the
  // previous one included.
  const std::string old = (dir.path / "old.log").string();
  for (const std::string& f : {old, old + ".1"}) {
    std::ofstream(f) << "before\n";
    ::chmod(f.c_str(), 0644);
  }
  // Both files are far below the rotation limit, so they keep their places.
  AddFileLoggerTo(m, 8, old);
  EXPECT_EQ(ModeOf(old), 0600u);
  EXPECT_EQ(ModeOf(old + ".1"), 0600u);

  // A link planted at the log's path is not written through.
  const std::string target = (dir.path / "elsewhere").string();
  std::ofstream(target) << "untouched";
  const std::string link = (dir.path / "link.log").string();
  std::filesystem::create_symlink(target, link);
  MultiLogger linked;
  AddFileLoggerTo(linked, 8, link);
  linked.Write(4, "line", {});
  // "untouched" is 9 bytes long: the same size means the target was neither appended to nor
  // emptied.
  EXPECT_EQ(std::filesystem::file_size(target), 9u);
  EXPECT_TRUE(std::filesystem::is_symlink(link));
}

class RedactTest : public ::testing::Test {
 protected:
  void SetUp() override { ClearSecretsForTest(); }
  void TearDown() override { ClearSecretsForTest(); }
};

// Where one secret contains another, the longer one has to be replaced whole; matching the shorter
// one first would leave "-longer" standing after the ellipsis.
TEST_F(RedactTest, ReplacesEverySecretByItsFirstFourCharacters) {
  AddSecret("AccessTok3n-0123456789");
  AddSecret("refresh-secret-value");
  AddSecret("refresh-secret-value-longer");  // contains the one above
  AddSecret("short7!");                      // too short to register
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"no secret here", "no secret here"},
      {"token AccessTok3n-0123456789 sent", "token Acce\u2026 sent"},
      {"AccessTok3n-0123456789", "Acce\u2026"},
      {"a=AccessTok3n-0123456789&b=AccessTok3n-0123456789", "a=Acce\u2026&b=Acce\u2026"},
      {"{\"refresh\":\"refresh-secret-value\"}", "{\"refresh\":\"refr\u2026\"}"},
      {"x refresh-secret-value-longer y", "x refr\u2026 y"},
      {"short7! stays", "short7! stays"},
      {"AccessTok3n-012345678", "AccessTok3n-012345678"},  // a different, shorter text
  };
  for (const Case& c : cases) EXPECT_EQ(Redact(c.in), c.out) << c.in;

  ForgetSecret("AccessTok3n-0123456789");
  EXPECT_EQ(Redact("AccessTok3n-0123456789"), "AccessTok3n-0123456789");
}

TEST_F(RedactTest, BinaryTokensAreScrubbedInBothHexCases) {
  const std::string bytes = {'\x0a', '\x1b', '\x2c', '\x3d', '\x4e', '\x5f', '\x60', '\x71'};
  AddSecretBytes(bytes);
  // The 8 bytes are looked for as 16 hex digits; the first four stay, in the case the text had
  // them.
  EXPECT_EQ(Redact("nubrix:link:7:0a1b2c3d4e5f6071"), "nubrix:link:7:0a1b\u2026");
  EXPECT_EQ(Redact("-uri nubrix:link:7:0A1B2C3D4E5F6071"), "-uri nubrix:link:7:0A1B\u2026");
}

TEST_F(RedactTest, EveryLoggerOfTheProcessListSeesTheLineScrubbed) {
  // One logger that writes lines and one that only formats (as the remote
  // logger does): neither may see the secret.
  std::string written;
  auto writer = std::make_shared<WriterLogger>([&](std::string_view s) { written += s; }, 8);
  struct Formatting : Logger {
    std::string seen;
    void Write(uint8_t, std::string_view format, std::span<const FmtArg> args) override {
      seen += SprintfArgs(format, args);
    }
  };
  auto formatting = std::make_shared<Formatting>();
  MultiLogger m;
  m.Add(writer);
  m.Add(formatting);

  const Secret token("link-token-abcdef0123456789");
  // The same value in three forms: the typed secret, its clear text, and a part of an error's
  // message. Nothing here calls AddSecret, so making the Secret is enough to have its clear text
  // scrubbed.
  const FmtArg args[] = {FmtArg(token), FmtArg(token.Reveal()), FmtArg(nubrix::Error("server said: " + token.Reveal()))};
  m.Write(4, "typed %v, clear %s, in an error: %v; 100%% kept", args);
  const std::string expected = "typed link\u2026, clear link\u2026, in an error: server said: link\u2026; 100% kept\n";
  EXPECT_TRUE(written.ends_with(expected)) << written;
  // The writer ends its line with a break and the formatting logger adds none, hence one character
  // less.
  EXPECT_EQ(formatting->seen, expected.substr(0, expected.size() - 1));
  EXPECT_EQ(written.find(token.Reveal()), std::string::npos);
}

}  // namespace
}  // namespace nubrix::log
