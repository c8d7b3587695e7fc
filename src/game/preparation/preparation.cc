#include "game/preparation/preparation.h"

#include <filesystem>

#include "base/u8path.h"
#include "game/descriptor/game_config.h"
#include "game/descriptor/game_files.h"
#include "log/log.h"

namespace nubrix::game {
namespace {

namespace fs = std::filesystem;

void ReplaceAll(std::string& s, std::string_view from, const std::string& to) {
  for (size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size())) {
    s.replace(pos, from.size(), to);
  }
}

// A folder directly under nbrx-cfg (relative to the game folder), or an
// error when the name would lead elsewhere.
Result<std::string> CfgSubdir(const std::string& name) {
  if (Error err = CheckFolderName(name)) return err;
  return std::string(kCfgDirName) + "/" + name;
}

}  // namespace

std::string ResolveLocalePattern(const std::string& pattern, const std::string& locale) {
  std::string out = pattern;
  ReplaceAll(out, "{LC}", locale);
  ReplaceAll(out, "{LANG}", locale.substr(0, 2));
  return out;
}

Error Init(const std::string& location, const std::string& build_id, const LaunchConfig& config,
           const ExecArgs& args) {
  const fs::path cfg = tools::U8Path(location) / kCfgDirName;
  std::error_code ec;
  fs::file_status cfg_st = fs::symlink_status(cfg, ec);
  if (cfg_st.type() == fs::file_type::not_found) {
    log::Error("Not found directory %s", std::string(kCfgDirName));
    return {};
  }
  if (fs::is_symlink(cfg_st)) {
    // Everything below would be read and written through the link.
    log::Error("Fail init: %v", Error("nbrx-cfg is a symbolic link"));
    return Error("fail init");
  }

  Config stored;
  (void)stored.LoadFromGame(location);  // missing or unreadable: all fields empty

  if (Error err = CopyTreeOver(location, std::string(kCfgDirName) + "/init", false)) {
    log::Error("Fail init: %v", err);
    return Error("fail init");
  }

  std::string locale_dir;
  if (!config.setup_copy_locale.empty()) {
    locale_dir = ResolveLocalePattern(config.setup_copy_locale, args.Locale);
    if (!fs::is_directory(cfg / tools::U8Path(locale_dir), ec) && !config.setup_fail_back_locale.empty()) {
      locale_dir = ResolveLocalePattern(config.setup_copy_locale, config.setup_fail_back_locale);
    }
  }

  if (stored.LaunchConfig == config.setup_copy && stored.LocaleConfig == locale_dir &&
      stored.DistributiveId == build_id) {
    log::Info("Already configured");
  } else {
    if (!config.setup_copy.empty()) {
      log::Debug("Copy: %v", config.setup_copy);
      auto [src, err] = CfgSubdir(config.setup_copy);
      if (!err) err = CopyTreeOver(location, src, true);
      if (err) {
        log::Error("Fail configure launch: %v", err);
        return Error("fail configure launch");
      }
    }
    if (!locale_dir.empty()) {
      log::Debug("Copy: %v", locale_dir);
      auto [src, err] = CfgSubdir(locale_dir);
      if (!err) err = CopyTreeOver(location, src, true);
      if (err) {
        log::Error("Fail configure locale: %v", err);
        return Error("fail configure locale");
      }
    }
    stored = Config{config.setup_copy, locale_dir, build_id};
  }
  (void)stored.SaveToGame(location);  // logged by Save; never fails the launch
  return {};
}

}  // namespace nubrix::game
