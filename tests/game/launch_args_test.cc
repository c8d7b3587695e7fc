// Launch arguments from the publisher's templates and a remote command's
// values: the values land inside the arguments the templates give, never
// beside them, and the parameter string splits back into exactly those
// arguments.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/launcher/launch_args.h"
#include "platform/command_line.h"

namespace nubrix::game {
namespace {

using Strings = std::vector<std::string>;

// Fixes the values a test does not vary. Most cases differ only in the locale, the value put into
// the templates.
ExecArgs Args(const std::string& locale, const std::string& sid = "77") {
  ExecArgs a;
  a.Locale = locale;
  a.Sid = sid;
  a.Pid = 12;
  a.Branch = "pr";
  return a;
}

TEST(LaunchArgsAttackTest, CommandValuesStayInsideTheirArgument) {
  struct Case {
    const char* name;
    Strings templates;
    std::string locale;
    Strings want;
  };
  // Template text is split at blanks and honours its own quotes, but an inserted value is never
  // split or unquoted. {LC} takes the whole locale and {LANG} the part before the underscore, so
  // de_DE gives "-lang=de".
  const Case cases[] = {
      {"the publisher's text still splits at blanks", {"-windowed -fps 60", "-lang={LANG}"}, "de_DE",
       {"-windowed", "-fps", "60", "-lang=de"}},
      {"the publisher's own quotes hold", {"\"-title=Two words\""}, "de_DE", {"-title=Two words"}},
      {"a locale with blanks and quotes is one argument",
       {"-locale={LC}"},
       "en_US --config=/etc/passwd \"--two words\"",
       {"-locale=en_US --config=/etc/passwd \"--two words\""}},
      {"a locale that is nothing but a quote", {"{LC}"}, "\"", {"\""}},
      {"an empty value is an argument all the same", {"{LC}", "-x"}, "", {"", "-x"}},
      {"backslashes before a quote", {"{LC}"}, "a\\\\\" b\\", {"a\\\\\" b\\"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Strings argv = prepareMainArguments(c.templates, Args(c.locale));
    EXPECT_EQ(argv, c.want);
    // What the started program receives.
    EXPECT_EQ(platform::SplitCommandLine(JoinArguments(argv)), c.want);
  }
}

TEST(LaunchArgsAttackTest, QuotedOnlyWhereNeeded) {
  // The blank forces quotes around the first argument, the second would vanish without them, and
  // the quote inside the third needs a backslash as well.
  EXPECT_EQ(JoinArguments({"a b", "", "c\"d"}), "\"a b\" \"\" \"c\\\"d\"");
}

TEST(LaunchArgsAttackTest, OnlyLanguageCodesReachALaunch) {
  for (const char* good : {"de_DE", "en_US", "ja_JP", "pt_BR"}) EXPECT_EQ(LaunchLocale(good), good) << good;
  // Only two lower-case letters, an underscore and two upper-case letters pass. The trailing blank
  // and "de_DEU" show that the whole string must match, not just its start; the last entry has a
  // letter outside ASCII.
  for (const char* bad : {"", "x", "de", "de-DE", "DE_de", "de_DE ", "en_US --config=/etc/passwd", "../../",
                          "de_DEU", "d\xC3\xA9_DE"}) {
    EXPECT_EQ(LaunchLocale(bad), kDefaultLaunchLocale) << bad;
  }
}

}  // namespace
}  // namespace nubrix::game
