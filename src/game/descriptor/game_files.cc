/*
 * Reaches the files of a game folder through an opened directory handle plus a relative name.
 * Reads are collected in memory up to a limit, writes go to a temporary neighbour that is renamed
 * into place, and the overloads taking a full path split it and reuse the root-relative ones. The
 * tree copy lists its source by path but opens and creates each entry through handles, so a change
 * made between listing and copying meets the handle's own checks.
 */
#include "game/descriptor/game_files.h"

#include <algorithm>
#include <filesystem>
#include <span>
#include <vector>

#include "base/sys_error.h"
#include "base/u8path.h"
#include "log/log.h"
#include "platform/fs/path_safety.h"
#include "platform/fs/safe_dir.h"

namespace nubrix::game {

namespace fs = std::filesystem;
using platform::SafeDir;

namespace {

// A bare name such as "a.json" has an empty parent, which becomes "." so that there is a folder to
// open; "/g/7/a.json" splits into "/g/7" and "a.json".
std::pair<std::string, std::string> Split(const std::string& path) {
  fs::path p = tools::U8Path(path);
  std::string dir = tools::PathString(p.parent_path());
  return {dir.empty() ? "." : dir, tools::PathString(p.filename())};
}

Result<std::string> ReadAll(platform::File& f, size_t limit) {
  std::string text;
  std::vector<uint8_t> buf(64 << 10);
  for (;;) {
    auto [n, err] = f.Read(buf);
    if (err) return err;
    if (n == 0) break;
    text.append(reinterpret_cast<const char*>(buf.data()), n);
    // Checked after each block, so a file that grows while it is read is still given up at most
    // one 64 KiB block past the limit. A file of exactly `limit` bytes passes.
    if (text.size() > limit) return Error("read " + f.path() + ": file too large");
  }
  return text;
}

// Takes the result of the open as it is, so a failed open passes straight through. The file is
// closed even after a failed write, and the close error counts when the write succeeded, since a
// write failure may surface that late.
Error WriteAll(Result<platform::File> opened, std::span<const uint8_t> data) {
  if (opened.err) return opened.err;
  platform::File& f = opened.value;
  Error err = f.Write(data);
  Error cerr = f.Close();
  return err ? err : cerr;
}

std::span<const uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

}  // namespace

Result<std::string> ReadGameFile(const std::string& root, std::string_view rel, size_t limit) {
  auto [dir, err] = SafeDir::Open(root);
  if (err) return err;
  auto [f, oerr] = dir.OpenRead(rel);
  if (oerr) return oerr;
  return ReadAll(f, limit);
}

Result<std::string> ReadGameFile(const std::string& path, size_t limit) {
  auto [dir, name] = Split(path);
  return ReadGameFile(dir, name, limit);
}

// Writes under a temporary name and renames it over `rel`: whoever reads
// the file meanwhile (discovery, the remove worker, the next start after the
// agent was killed) finds the old file or the new one, never half of one.
Error ReplaceFile(const SafeDir& dir, std::string_view rel, const std::string& text) {
  // The temporary name stays in the target's folder because a rename can replace a file in one
  // step only within one file system.
  const std::string temp = std::string(rel) + ".nbrx-new";
  Error err = WriteAll(dir.CreateOrTruncate(temp), Bytes(text));
  if (!err) err = dir.Rename(temp, rel);
  if (err) IgnoreError(dir.Remove(temp), "the write's own error is the one to report");
  return err;
}

Error WriteGameFile(const std::string& root, std::string_view rel, const std::string& text, bool make_dirs) {
  auto [dir, err] = SafeDir::Open(root);
  if (err) return err;
  if (!make_dirs) {
    // Only the last element is created; its folder must be there already.
    size_t cut = rel.find_last_of("/\\");
    // For "nbrx-cfg/config.json" the cut is 8: "nbrx-cfg" is opened, and "config.json" is replaced
    // inside that handle. A missing folder therefore comes back as the OpenDir error. A name
    // without a separator needs no folder and falls through.
    if (cut != std::string_view::npos) {
      auto [sub, serr] = dir.OpenDir(rel.substr(0, cut));
      if (serr) return serr;
      return ReplaceFile(sub, rel.substr(cut + 1), text);
    }
  }
  return ReplaceFile(dir, rel, text);
}

Error WriteGameFile(const std::string& path, const std::string& text) {
  auto [dir, name] = Split(path);
  return WriteGameFile(dir, name, text, false);
}

Error RemoveGameFile(const std::string& root, std::string_view rel) {
  auto [dir, err] = SafeDir::Open(root);
  if (err) return err;
  return dir.Remove(rel);
}

Error CheckFolderName(std::string_view name) {
  // CheckProgramPath gives whole relative paths to the same entry check, so a single name needs
  // its separators ruled out here first.
  if (name.find_first_of("/\\") != std::string_view::npos) {
    return Error("unsafe folder name \"" + std::string(name) + "\": contains a separator");
  }
  return pack::CheckEntryPath(name);
}

Error CheckProgramPath(std::string_view path) { return pack::CheckEntryPath(path); }

// Stops at the first error it returns; files copied before that stay in `root`.
Error CopyTreeOver(const std::string& root, const std::string& src_rel, bool overwrite) {
  auto [dst, derr] = SafeDir::Open(root);
  if (derr) return derr;
  auto [info, serr] = dst.Stat(src_rel);
  if (serr) return IsNotFound(serr) ? Error() : serr;
  if (info.kind == platform::EntryInfo::kLink) return Error("copy " + dst.Describe(src_rel) + ": source is a link");
  if (info.kind != platform::EntryInfo::kDir) return {};
  auto [src, oerr] = dst.OpenDir(src_rel);
  if (oerr) return oerr;

  // The names, gathered first and in order so the copy is the same on every
  // run; each one is then opened through the handles, never by its path.
  std::vector<std::pair<std::string, bool>> entries;  // relative path, is folder
  std::error_code ec;
  const fs::path src_path = tools::U8Path(root) / tools::U8Path(src_rel);
  fs::recursive_directory_iterator it(src_path, fs::directory_options::skip_permission_denied, ec);
  if (ec) return {};
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    // symlink_status looks at the entry itself, so a link to a folder or file is neither kind here
    // and is dropped.
    fs::file_status st = it->symlink_status(ec);
    if (ec) continue;
    bool dir = fs::is_directory(st);
    if (!dir && !fs::is_regular_file(st)) continue;  // links, pipes, devices
    entries.emplace_back(tools::GenericPathString(it->path().lexically_relative(src_path)), dir);
  }
  // A folder's path is a prefix of the paths inside it, so "data" sorts before "data/a.bin" and
  // exists by the time its files are created.
  std::sort(entries.begin(), entries.end());

  for (const auto& [rel, dir] : entries) {
    if (dir) {
      if (Error err = dst.MakeDirs(rel).err) return err;
      continue;
    }
    if (!overwrite) {
      auto [st, err] = dst.Stat(rel);
      if (!err) continue;  // whatever is there stays
      // Not found is the one Stat error that lets the copy go on; after another one it is unknown
      // whether something would be overwritten.
      if (!IsNotFound(err)) return err;
    }
    auto [in, rerr] = src.OpenRead(rel);
    if (rerr) {
      if (rerr.Is<platform::NotRegularFileError>()) continue;  // swapped meanwhile: skipped like a link
      return rerr;
    }
    log::Debug("Copy file %s -> %s", src.Describe(rel), dst.Describe(rel));
    auto [out, werr] = dst.CreateOrTruncate(rel);
    if (werr) return werr;
    std::vector<uint8_t> buf(256 << 10);
    for (;;) {
      auto [n, err] = in.Read(buf);
      if (err) return err;
      if (n == 0) break;
      if (Error e = out.Write(std::span<const uint8_t>(buf.data(), n))) return e;
    }
    // Closed explicitly so that a late write error is returned instead of being lost in the
    // destructor.
    if (Error e = out.Close()) return e;
  }
  return {};
}

}  // namespace nubrix::game
