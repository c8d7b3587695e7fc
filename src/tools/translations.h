// The phrase table through which every user-visible text is looked up. A
// missing phrase shows its key, so a gap in a translation is visible but
// harmless. Loading a language replaces the phrases its text names and keeps
// the rest, so a partial translation falls back to what was loaded before.
#pragma once

#include <map>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/gofmt.h"

namespace nubrix::tools {

class Translations {
 public:
  // `json` is an object of text members. Non-text members are skipped and
  // reported as an error after the text members were taken.
  Error SetLocaleFromJson(std::string_view json);

  // The phrase for the key, or the key itself.
  std::string Translate(std::string_view key) const;

  // The phrase used as a Go-style format ("%s", "%d", "%[2]s"...), or the
  // key itself, unformatted, when there is no phrase.
  template <class... A>
  std::string TranslateF(std::string_view key, A&&... args) const {
    const FmtArg list[] = {FmtArg(std::forward<A>(args))..., FmtArg()};
    return TranslateArgs(key, std::span<const FmtArg>(list, sizeof...(A)));
  }
  std::string TranslateArgs(std::string_view key, std::span<const FmtArg> args) const;

 private:
  mutable std::shared_mutex lock_;  // guards phrases_
  std::map<std::string, std::string, std::less<>> phrases_;
};

// The process's one table, made on first use.
Translations& ProcessTranslations();

// Shorthands on the process's table.
inline std::string Translate(std::string_view key) { return ProcessTranslations().Translate(key); }
template <class... A>
std::string TranslateF(std::string_view key, A&&... args) {
  return ProcessTranslations().TranslateF(key, std::forward<A>(args)...);
}

}  // namespace nubrix::tools
