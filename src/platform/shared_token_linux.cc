// The link-token block on Linux: the file "nubrixlink" in the user's private
// runtime folder, made by the sender and mapped to write the token. The
// reader first renames it out of the way (a later request then makes a new
// file instead of writing into the one being read), reads it through a
// mapping, removes it and wipes it, so the token does not outlive its
// hand-over. Nothing is opened through a link.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/posix_util_linux.h"
#include "platform/shared_token.h"
#include "base/gofmt.h"

namespace nubrix::platform {

namespace {

// The copy is done either way; a pin that stays keeps one page resident, a
// view that stays is address space the process gives back at exit.
constexpr std::string_view kUnpinWhy = "the copy is done; a stuck pin keeps one page resident";
constexpr std::string_view kUnmapWhy = "the copy is done; a stuck view only holds address space";

// A descriptor closed on every way out.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

Result<MMap> MapBlock(int fd) {
  return MapRegion(fd, kSharedTokenSize, kMapReadWrite, 0, 0, "");
}

}  // namespace

Result<SharedToken> NewSharedToken() {
  auto [dir, err] = UserRuntimeDir();
  if (err) return err;
  SharedToken token;
  token.dir_ = dir;
  return token;
}

Error SharedToken::Set(const LinkToken& token) {
  if (dir_.empty()) return Error("link token block is closed");
  Fd dir;
  auto [dir_fd, derr] = OpenDir(dir_);
  if (derr) return derr;
  dir.fd = dir_fd;
  Fd file;
  auto [fd, ferr] = OpenPrivateFileAt(dir.fd, kSharedTokenName, true);
  if (ferr) return ferr;
  file.fd = fd;
  if (::ftruncate(file.fd, kSharedTokenSize) != 0) return ErrnoError("ftruncate", errno);
  auto [mm, merr] = MapBlock(file.fd);
  if (merr) return merr;
  Error err = mm.lock();
  if (!err) {
    std::memcpy(mm.data(), token.data(), std::min(token.size(), mm.size()));
    IgnoreError(mm.Unlock(), kUnpinWhy);
  }
  IgnoreError(mm.Unmap(), kUnmapWhy);
  return err;
}

Result<LinkToken> SharedToken::Get() {
  LinkToken token{};
  if (dir_.empty()) return Result<LinkToken>(token, Error("link token block is closed"));
  Fd dir;
  auto [dir_fd, derr] = OpenDir(dir_);
  if (derr) return Result<LinkToken>(token, derr);
  dir.fd = dir_fd;
  const std::string taken = Sprintf("%s.%d.taken", kSharedTokenName, ::getpid());
  if (::renameat(dir.fd, kSharedTokenName, dir.fd, taken.c_str()) != 0) {
    if (errno == ENOENT) return Result<LinkToken>(token, Error("no link token"));
    return Result<LinkToken>(token, ErrnoError("rename " + dir_ + "/" + kSharedTokenName, errno));
  }
  Fd file;
  auto [fd, ferr] = OpenPrivateFileAt(dir.fd, taken, false);
  // Removed whatever it turned out to be; a link is removed, not followed.
  ::unlinkat(dir.fd, taken.c_str(), 0);
  if (ferr) return Result<LinkToken>(token, ferr);
  file.fd = fd;
  struct stat st{};
  if (::fstat(file.fd, &st) != 0) return Result<LinkToken>(token, ErrnoError("fstat", errno));
  if (st.st_size < static_cast<off_t>(kSharedTokenSize)) {
    return Result<LinkToken>(token, Error("link token block is too short"));
  }
  auto [mm, merr] = MapBlock(file.fd);
  if (merr) return Result<LinkToken>(token, merr);
  Error err = mm.lock();
  if (!err) {
    std::memcpy(token.data(), mm.data(), std::min(token.size(), mm.size()));
    // The file is already unlinked; its pages are wiped before they go back.
    explicit_bzero(mm.data(), mm.size());
    IgnoreError(mm.Unlock(), kUnpinWhy);
  }
  IgnoreError(mm.Unmap(), kUnmapWhy);
  if (err) return Result<LinkToken>(LinkToken{}, err);
  return token;
}

void SharedToken::Close() { dir_.clear(); }

}  // namespace nubrix::platform
