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
constexpr uint64_t kRotateSize = 4194304;  // 4 MiB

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

void AddFileLoggerTo(MultiLogger& target, uint8_t level, const std::string& path) {
  std::error_code ec;
  const auto file = tools::U8Path(path);
  const auto old = tools::U8Path(path + ".1");
  auto size = std::filesystem::file_size(file, ec);
  if (!ec && size > kRotateSize) {
    std::filesystem::remove(old, ec);
    std::filesystem::rename(file, old, ec);
  }
  // The previous file holds lines as private as the current one; one that a
  // run with wider modes left behind is narrowed too (never through a link).
  std::filesystem::permissions(old, std::filesystem::perms::group_all | std::filesystem::perms::others_all,
                               std::filesystem::perm_options::remove | std::filesystem::perm_options::nofollow, ec);
  int fd = OpenForAppend(path);
  if (fd < 0) return;
  target.Add(CreateWriterLogger(fd, level));  // the descriptor stays open for the process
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
