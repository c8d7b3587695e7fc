// The open descriptor (Linux) or HANDLE (Windows) of a File or SafeDir, with
// the path it was opened by for error texts: owned by one object at a time
// and closed with it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace nubrix::platform::internal {

class HandleOwner {
 public:
  HandleOwner(const HandleOwner&) = delete;
  HandleOwner& operator=(const HandleOwner&) = delete;

 protected:
  HandleOwner() = default;
  HandleOwner(intptr_t fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~HandleOwner() { CloseQuietly(); }
  HandleOwner(HandleOwner&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}
  HandleOwner& operator=(HandleOwner&& other) noexcept {
    if (this != &other) {
      CloseQuietly();
      fd_ = std::exchange(other.fd_, -1);
      path_ = std::move(other.path_);
    }
    return *this;
  }

  // Closes the handle if one is open. A failure is not reported here: an
  // owner that must know (File::Close) closes by itself first.
  void CloseQuietly();

  intptr_t fd_ = -1;
  std::string path_;
};

}  // namespace nubrix::platform::internal
