#include "game/game_files.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "log/log.h"
#include "pack/path_safety.h"

namespace nubrix::game {

namespace fs = std::filesystem;

Result<std::string> ReadGameFile(const std::string& path, size_t limit) {
  std::error_code ec;
  fs::file_status st = fs::status(path, ec);
  if (ec || !fs::exists(st)) return Error("open " + path + ": no such file");
  if (!fs::is_regular_file(st)) return Error("open " + path + ": not a regular file");
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error("open " + path + ": cannot read file");
  std::string text;
  char buf[64 << 10];
  while (in) {
    in.read(buf, sizeof buf);
    text.append(buf, static_cast<size_t>(in.gcount()));
    if (text.size() > limit) return Error("read " + path + ": file too large");
  }
  if (in.bad()) return Error("read " + path + ": read error");
  return text;
}

Error WriteGameFile(const std::string& path, const std::string& text) {
  std::error_code ec;
  fs::file_status lst = fs::symlink_status(path, ec);
  if (!ec && fs::is_symlink(lst)) return Error("open " + path + ": is a symbolic link");
  if (!ec && fs::exists(lst) && !fs::is_regular_file(lst)) return Error("open " + path + ": not a regular file");
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return Error("open " + path + ": cannot create file");
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                            fs::perms::group_write | fs::perms::others_read, ec);
  size_t n = std::fwrite(text.data(), 1, text.size(), f);
  bool closed = std::fclose(f) == 0;
  if (n != text.size() || !closed) return Error("write " + path + ": short write");
  return {};
}

Error CheckFolderName(std::string_view name) {
  if (name.find_first_of("/\\") != std::string_view::npos) {
    return Error("unsafe folder name \"" + std::string(name) + "\": contains a separator");
  }
  return pack::CheckEntryPath(name);
}

Error CheckProgramPath(std::string_view path) { return pack::CheckEntryPath(path); }

Error CopyTreeOver(const std::string& src, const std::string& location, bool overwrite) {
  std::error_code ec;
  fs::file_status top = fs::symlink_status(src, ec);
  if (ec || !fs::exists(top)) return {};
  if (fs::is_symlink(top)) return Error("copy " + src + ": source is a symbolic link");
  if (!fs::is_directory(top)) return {};
  // Gathered first, in name order, so the copy is the same on every run.
  std::vector<std::pair<std::string, bool>> entries;  // relative path, is folder
  fs::recursive_directory_iterator it(src, fs::directory_options::skip_permission_denied, ec);
  if (ec) return {};
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    fs::file_status st = it->symlink_status(ec);
    if (ec) continue;
    bool dir = fs::is_directory(st);
    if (!dir && !fs::is_regular_file(st)) continue;  // links, pipes, devices
    entries.emplace_back(it->path().lexically_relative(src).generic_string(), dir);
  }
  std::sort(entries.begin(), entries.end());
  for (const auto& [rel, dir] : entries) {
    auto [dst, rerr] = pack::ResolveInstallPath(location, rel);
    if (rerr) return rerr;
    if (dir) {
      fs::file_status st = fs::symlink_status(dst, ec);
      if (!ec && fs::is_directory(st)) continue;
      if (!fs::create_directory(dst, ec) || ec) return Error("mkdir " + dst.string() + ": " + ec.message());
      fs::permissions(dst, fs::perms::all & ~(fs::perms::others_write), ec);
      continue;
    }
    fs::file_status st = fs::symlink_status(dst, ec);
    bool exists = !ec && fs::exists(st);
    if (exists && !overwrite) continue;
    if (exists && !fs::is_regular_file(st)) return Error("copy " + dst.string() + ": not a regular file");
    log::Debug("Copy file %s -> %s", (fs::path(src) / rel).string(), dst.string());
    fs::copy_file(fs::path(src) / rel, dst, fs::copy_options::overwrite_existing, ec);
    if (ec) return Error("copy " + dst.string() + ": " + ec.message());
  }
  return {};
}

}  // namespace nubrix::game
