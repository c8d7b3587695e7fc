// Lines written from a fatal-signal handler, where nothing may allocate,
// lock or format through the C library: the writer loggers register their
// descriptor and id when they are made, and WriteFatalLine puts a line in
// the usual form on each of them with write(2) alone.
#pragma once

#include <string_view>

namespace nubrix::log {

// Remembers a logger's descriptor and id (the first few only) and the
// local time's offset from UTC at this moment.
void RegisterFatalSink(int fd, std::string_view id);

// "YYYY/MM/DD hh:mm:ss [id][CRITICAL] text\n" on every registered
// descriptor, one write each. Async-signal-safe; the date is the local
// one with the offset of the last registration.
void WriteFatalLine(std::string_view text);

// Appends to a fixed buffer without allocating (for building the text).
class FixedText {
 public:
  FixedText(char* buf, size_t cap) : buf_(buf), cap_(cap) {}
  FixedText& Add(std::string_view s);
  FixedText& Hex(unsigned long long v);  // "0x" and lower-case digits
  FixedText& Dec(unsigned long long v, int width = 0);  // zero-padded to `width`
  std::string_view View() const { return {buf_, len_}; }

 private:
  char* buf_;
  size_t cap_;
  size_t len_ = 0;
};

}  // namespace nubrix::log
