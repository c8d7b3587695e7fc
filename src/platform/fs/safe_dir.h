// A folder that is a boundary: every open, create, rename and delete below
// it is done relative to a handle of that folder, one path element at a
// time, never following a link. A folder swapped for a link (or a junction
// on Windows) between a check and an operation is not followed, so nothing
// outside the folder can be read, written or deleted through it.
//
// Relative paths use '/' or '\' between elements; empty, "." and ".."
// elements are refused. A link found where a folder is expected fails with
// the system's "too many levels of symbolic links" code (a permanent
// failure the caller should not retry); a file that is a link, a pipe, a
// device or has other hard links is never opened for reading and is
// replaced (its name removed, never its target) when it is to be written.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "platform/fs/file.h"

namespace nubrix::platform {

// Payload of the failure to open something that is not a regular file with
// one link (a link, pipe, device, folder or hard-linked file).
struct NotRegularFileError {};

// What a name below a SafeDir is, without following it.
struct EntryInfo {
  enum Kind { kFile, kDir, kLink, kOther };
  Kind kind = kOther;
  uint64_t size = 0;
  uint64_t links = 1;
};

class SafeDir : private internal::HandleOwner {
 public:
  SafeDir() = default;
  SafeDir(SafeDir&& other) noexcept = default;
  SafeDir& operator=(SafeDir&& other) noexcept = default;

  // Opens the folder `path`. The folders above it are the user's choice and
  // are followed; the folder itself must not be a link.
  static Result<SafeDir> Open(const std::string& path);
  // The same, creating the folder and its missing parents (0775) first.
  static Result<SafeDir> Create(const std::string& path);

  bool IsOpen() const { return fd_ >= 0; }
  // The folder's path, for error texts and logs.
  const std::string& path() const { return path_; }
  // `rel` joined to the folder's path, for error texts and logs only.
  std::string Describe(std::string_view rel) const;

  // The folder `rel` below this one.
  Result<SafeDir> OpenDir(std::string_view rel) const;
  // The folder `rel`, creating every missing element (0775). An element
  // that is a file fails with "not a directory", a link with "too many
  // levels of symbolic links".
  Result<SafeDir> MakeDirs(std::string_view rel) const;
  // The entry `rel` itself (a link is reported as a link).
  Result<EntryInfo> Stat(std::string_view rel) const;

  // A regular file with one link, for reading. Anything else fails, without
  // being opened (a pipe never blocks the caller).
  Result<File> OpenRead(std::string_view rel) const;
  // The same, and what the file is once open (its size), without a call
  // more: a check of many small files pays for every call.
  Result<File> OpenRead(std::string_view rel, EntryInfo* info) const;
  // A regular file with one link, opened for writing as it is (to resume
  // it). Anything else fails; nothing is created.
  Result<File> OpenWrite(std::string_view rel) const;
  // The file `rel` created or truncated for writing (0664); its folders are
  // created as needed. A link, pipe, device or hard-linked file in its place
  // is removed first (the name, not what it points to); a folder in its
  // place fails with "is a directory".
  Result<File> CreateOrTruncate(std::string_view rel) const;

  // Removes a file or a link (never what it points to), or a folder when it
  // is empty.
  Error Remove(std::string_view rel) const;
  // Renames `from` to `to`, both below this folder; `to` is replaced.
  Error Rename(std::string_view from, std::string_view to) const;
  // Sets access and modification time of `rel` (a link is not followed).
  Error SetTimes(std::string_view rel, int64_t unix_seconds) const;

 private:
  SafeDir(intptr_t fd, std::string path) : HandleOwner(fd, std::move(path)) {}
};

}  // namespace nubrix::platform
