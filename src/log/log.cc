#include "log/log.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "log/fatal_line.h"
#include "log/log_output.h"
#include "log/redact.h"
#include "base/u8path.h"

namespace nubrix::log {

namespace {

std::string NewLoggerId() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  int64_t nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() % 1000000000;
  return Sprintf("%06d", nanos % 1000000);
}

}  // namespace

std::string_view LevelName(uint8_t level) {
  static constexpr std::string_view kNames[] = {"",        "EMERGENCY", "ALERT", "CRITICAL", "ERROR",
                                                 "WARNING", "NOTICE",    "INFO",  "DEBUG"};
  return level <= 8 ? kNames[level] : std::string_view();
}

void MultiLogger::Write(uint8_t level, std::string_view format, std::span<const FmtArg> args) {
  if (level == 0 || level > max_level_ || loggers_.empty()) return;
  if (HasSecrets()) {
    // Formatted once and scrubbed here, so that no logger in the list (the
    // remote one included) can see a registered secret in clear.
    std::string text = SprintfArgs(format, args);
    std::string scrubbed = Redact(text);
    if (scrubbed != text) {
      const FmtArg line(std::move(scrubbed));
      for (auto& l : loggers_) l->Write(level, "%s", std::span<const FmtArg>(&line, 1));
      return;
    }
  }
  for (auto& l : loggers_) l->Write(level, format, args);
}

uint8_t MultiLogger::MaxLevel() const { return max_level_; }

void MultiLogger::Add(std::shared_ptr<Logger> logger) {
  max_level_ = std::max(max_level_, logger->MaxLevel());
  loggers_.push_back(std::move(logger));
}

WriterLogger::WriterLogger(Sink sink, uint8_t level)
    : sink_(std::move(sink)), level_(level > 8 ? 8 : level), id_(NewLoggerId()) {}

void WriterLogger::Write(uint8_t level, std::string_view format, std::span<const FmtArg> args) {
  if (level > level_ || level == 0) return;
  std::string fmt_text;
  fmt_text.reserve(format.size() + 24);
  fmt_text += '[';
  fmt_text += id_;
  fmt_text += "][";
  fmt_text += LevelName(level);
  fmt_text += "] ";
  fmt_text += format;
  std::string text = Redact(SprintfArgs(fmt_text, args));

  std::tm tm = LocalTime(std::time(nullptr));
  char stamp[80];
  std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string line = stamp;
  line += text;
  if (line.empty() || line.back() != '\n') line += '\n';
  std::lock_guard lk(mu_);
  sink_(line);
}

std::shared_ptr<WriterLogger> CreateWriterLogger(int fd, uint8_t level) {
  auto logger = std::make_shared<WriterLogger>([fd](std::string_view line) { WriteAllTo(fd, line); }, level);
  if (logger->MaxLevel() >= kCritical) RegisterFatalSink(fd, logger->id());
  return logger;
}

MultiLogger& Process() {
  static MultiLogger* logger = new MultiLogger();  // lives to the very end
  return *logger;
}

namespace {

// "<path>" becomes "<path>.1", "<path>.1" becomes "<path>.2", and the
// older "<path>.2" goes. Errors are ignored: a file that cannot move keeps
// growing, and the next rotation tries again.
void ShiftOlderFiles(const std::string& path) {
  std::error_code ec;
  const auto file = tools::U8Path(path);
  const auto first = tools::U8Path(path + ".1");
  const auto second = tools::U8Path(path + ".2");
  std::filesystem::remove(second, ec);
  std::filesystem::rename(first, second, ec);
  std::filesystem::rename(file, first, ec);
}

// The older files hold lines as private as the current one; one that a run
// with wider modes left behind is narrowed too (never through a link).
void NarrowOlderFiles(const std::string& path) {
  for (const char* suffix : {".1", ".2"}) {
    std::error_code ec;
    std::filesystem::permissions(tools::U8Path(path + suffix),
                                 std::filesystem::perms::group_all | std::filesystem::perms::others_all,
                                 std::filesystem::perm_options::remove | std::filesystem::perm_options::nofollow, ec);
  }
}

// The log file while the program runs: a line that would take it past the
// limit first moves it aside and opens a new one, so a long run (a stream
// of frames from the network, say) keeps three files at most, each about
// the limit in size. Called under the WriterLogger's lock only.
class RotatingFile {
 public:
  RotatingFile(std::string path, int fd, uint64_t limit) : path_(std::move(path)), fd_(fd), limit_(limit) {
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(tools::U8Path(path_), ec);
    size_ = ec ? 0 : size;
  }

  void Write(std::string_view line) {
    if (size_ > 0 && size_ + line.size() > limit_) rotate();
    WriteAllTo(fd_, line);
    size_ += line.size();
  }

 private:
  // The new file takes over the old one's descriptor number, which the
  // fatal-signal handler knows. A new file that cannot be opened leaves
  // the lines going to the moved one, which the next rotation tries again.
  void rotate() {
    ShiftOlderFiles(path_);
    NarrowOlderFiles(path_);
    int fresh = OpenForAppend(path_);
    if (fresh >= 0 && !MoveFdOnto(fresh, fd_)) CloseFd(fresh);
    size_ = 0;
  }

  std::string path_;
  const int fd_;
  uint64_t size_ = 0;
  uint64_t limit_;
};

}  // namespace

void AddFileLoggerTo(MultiLogger& target, uint8_t level, const std::string& path, uint64_t rotate_size) {
  std::error_code ec;
  auto size = std::filesystem::file_size(tools::U8Path(path), ec);
  if (!ec && size > rotate_size) ShiftOlderFiles(path);
  NarrowOlderFiles(path);
  int fd = OpenForAppend(path);
  if (fd < 0) return;
  auto file = std::make_shared<RotatingFile>(path, fd, rotate_size);
  auto logger = std::make_shared<WriterLogger>([file](std::string_view line) { file->Write(line); }, level);
  if (logger->MaxLevel() >= kCritical) RegisterFatalSink(fd, logger->id());
  target.Add(logger);
}

void AddFileLogger(uint8_t level, const std::string& path) { AddFileLoggerTo(Process(), level, path); }

std::string LogPathForExecutable(const std::string& exe_path) {
  auto ends_with = [&](std::string_view suffix) {
    return exe_path.size() >= suffix.size() &&
           exe_path.compare(exe_path.size() - suffix.size(), suffix.size(), suffix) == 0;
  };
  if (ends_with("-update.exe")) return exe_path.substr(0, exe_path.size() - 11) + ".log";
  if (ends_with(".exe")) return exe_path.substr(0, exe_path.size() - 4) + ".log";
  if (ends_with("-update")) return exe_path.substr(0, exe_path.size() - 7) + ".log";
  return exe_path + ".log";
}

}  // namespace nubrix::log
