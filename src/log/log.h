// The process logger: one MultiLogger that hands every line to the loggers
// start-up added (standard output, the log file, the remote logger).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/gofmt.h"

namespace nubrix::log {

enum Level : uint8_t {
  kEmergency = 1,
  kAlert = 2,
  kCritical = 3,
  kError = 4,
  kWarning = 5,
  kNotice = 6,
  kInfo = 7,
  kDebug = 8,
};

class Logger {
 public:
  virtual ~Logger() = default;
  // Never fails towards the caller.
  virtual void Write(uint8_t level, std::string_view format, std::span<const FmtArg> args) = 0;
  // The least severe level this logger writes (lets callers skip work).
  virtual uint8_t MaxLevel() const { return 8; }
};

// Hands each line to every logger in the list. A line that holds a
// registered secret (log/redact.h) is formatted and scrubbed here and handed
// on as "%s" with the finished text, so no logger sees the secret.
class MultiLogger : public Logger {
 public:
  void Write(uint8_t level, std::string_view format, std::span<const FmtArg> args) override;
  uint8_t MaxLevel() const override;
  // Appends; there is no removal. Only start-up adds, before tasks start.
  void Add(std::shared_ptr<Logger> logger);

 private:
  std::vector<std::shared_ptr<Logger>> loggers_;
  uint8_t max_level_ = 0;
};

// Writes "YYYY/MM/DD hh:mm:ss [id][LEVEL] text" lines, one write per line
// under its own lock; registered secrets are scrubbed from the text.
class WriterLogger : public Logger {
 public:
  using Sink = std::function<void(std::string_view line)>;
  WriterLogger(Sink sink, uint8_t level);

  void Write(uint8_t level, std::string_view format, std::span<const FmtArg> args) override;
  uint8_t MaxLevel() const override { return level_; }
  const std::string& id() const { return id_; }

 private:
  Sink sink_;
  uint8_t level_;
  std::string id_;
  std::mutex mu_;  // one line at a time into sink_
};

// A logger on a file descriptor (1 for standard output).
std::shared_ptr<WriterLogger> CreateWriterLogger(int fd, uint8_t level);

// The level's name as written in a line ("" for 0 and above 8).
std::string_view LevelName(uint8_t level);

// The one process logger.
MultiLogger& Process();

inline constexpr uint64_t kLogRotateSize = 4194304;  // 4 MiB

// Rotates `path` when over 4 MiB, opens it for appending and adds a
// WriterLogger on it to the process logger; silently does nothing when the
// file cannot be opened. The file is readable by its owner only (0600), also
// when an older run left it more open. It rotates again whenever a line
// would take it past 4 MiB while the program runs: the current file and
// the two before it ("<path>.1", "<path>.2") are kept, older ones go.
void AddFileLogger(uint8_t level, const std::string& path);
// Same, into any MultiLogger, with any rotation size (tests).
void AddFileLoggerTo(MultiLogger& target, uint8_t level, const std::string& path,
                     uint64_t rotate_size = kLogRotateSize);

// The log file beside an executable: "<dir>/agent-update.exe" and
// "<dir>/agent.exe" log to "<dir>/agent.log"; on Linux, where programs have
// no ".exe", "agent" and "agent-update" log to "agent.log".
std::string LogPathForExecutable(const std::string& exe_path);

template <class... A>
void Write(uint8_t level, std::string_view format, A&&... args) {
  MultiLogger& p = Process();
  if (level > p.MaxLevel() || level == 0) return;
  const FmtArg list[] = {FmtArg(std::forward<A>(args))..., FmtArg()};
  p.Write(level, format, std::span<const FmtArg>(list, sizeof...(A)));
}

template <class... A>
void Debug(std::string_view format, A&&... args) {
  Write(kDebug, format, std::forward<A>(args)...);
}
template <class... A>
void Info(std::string_view format, A&&... args) {
  Write(kInfo, format, std::forward<A>(args)...);
}
template <class... A>
void Error(std::string_view format, A&&... args) {
  Write(kError, format, std::forward<A>(args)...);
}
template <class... A>
void Critical(std::string_view format, A&&... args) {
  Write(kCritical, format, std::forward<A>(args)...);
}

}  // namespace nubrix::log
