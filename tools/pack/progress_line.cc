/*
 * Adds up files and bytes in Add, which calls Draw to rewrite the line in place; Finish draws the
 * last totals and ends it.
 */
#include "progress_line.h"

#include <unistd.h>

#include "base/gofmt.h"

namespace nubrix::packtool {

ProgressLine::ProgressLine(std::ostream& out, std::string what, uint64_t total_files)
    : out_(out), what_(std::move(what)), tty_(::isatty(STDERR_FILENO) == 1), total_(total_files) {}

void ProgressLine::Add(uint64_t files, uint64_t bytes) {
  files_ += files;
  bytes_ += bytes;
  auto now = std::chrono::steady_clock::now();
  if (tty_ && now - last_ >= std::chrono::milliseconds(250)) {
    last_ = now;
    Draw();
  }
}

void ProgressLine::Draw() {
  // The shift rounds down to whole MiB: 1,572,864 bytes show as 1.
  out_ << Sprintf("\r%s: %d / %d files, %d MiB", what_, files_, total_, bytes_ >> 20) << std::flush;
  drawn_ = true;
}

void ProgressLine::Finish() {
  if (!tty_) return;
  Draw();
  out_ << "\n";
}

}  // namespace nubrix::packtool
