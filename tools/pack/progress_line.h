// A progress line on a terminal: files done of the total and bytes
// processed, redrawn at most a few times a second. Silent when the
// stream is not a terminal, so logs and pipes stay clean.
#pragma once

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>

namespace nubrix::packtool {

class ProgressLine {
 public:
  ProgressLine(std::ostream& out, std::string what, uint64_t total_files);
  void Add(uint64_t files, uint64_t bytes);
  // Ends the line (if one was drawn).
  void Finish();

 private:
  void Draw();

  std::ostream& out_;
  std::string what_;
  bool tty_;
  uint64_t total_;
  uint64_t files_ = 0;
  uint64_t bytes_ = 0;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point last_{};
};

}  // namespace nubrix::packtool
