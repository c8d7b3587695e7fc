/*
 * Checks that splitting a command line follows the Windows quoting rules and that quoting, joining
 * and desktop-entry escaping lose nothing on the way back. Tables of cases fix the exact results,
 * and round trips feed the output of the quoting side into SplitCommandLine or SplitExec. Shell
 * syntax such as $(...) and backquotes appears as plain text that has to pass through unexpanded.
 */
#include "platform/command_line.h"

#include <gtest/gtest.h>

#include "platform/desktop_entry.h"

namespace nubrix::platform {
namespace {

TEST(SplitCommandLine, FollowsWindowsRules) {
  struct Case {
    std::string in;
    std::vector<std::string> want;
  };
  // Before a quote, each pair of backslashes gives one, and an odd one left over makes the quote
  // literal. So a\\"b c" becomes a\b c with the quote opening a quoted part, while \" in the Game
  // case does not close it and -x stays in the same argument.
  const Case cases[] = {
      {"", {}},
      {"  a   b\tc ", {"a", "b", "c"}},
      {R"("a b" c)", {"a b", "c"}},
      {R"(a"b c"d)", {"ab cd"}},
      {R"("")", {""}},
      {R"(a\\b)", {R"(a\\b)"}},
      {R"(a\"b)", {R"(a"b)"}},
      {R"(a\\"b c")", {R"(a\b c)"}},
      {R"(a\\\"b)", {R"(a\"b)"}},
      {R"("a ""quoted"" word")", {R"(a "quoted" word)"}},
      {R"(-path "C:\Program Files\Game\" -x)", {R"(-path)", R"(C:\Program Files\Game" -x)"}},
      {"$(rm -rf /) ; `id` | cat > x", {"$(rm", "-rf", "/)", ";", "`id`", "|", "cat", ">", "x"}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitCommandLine(c.in), c.want) << c.in;
}

TEST(SplitCommandLine, QuotedArgumentsComeBackUnchanged) {
  const std::string args[] = {"", "plain", "two words", R"(ends\)", R"(C:\dir with space\)", R"(say "hi")",
                              R"(\\server\share)", "tab\there", R"(\"\\")"};
  for (const std::string& a : args) {
    // The extra word shows that the quoted argument ends where it should: a quote left open would
    // swallow it and give one argument instead of two.
    auto got = SplitCommandLine(QuoteCommandLineArg(a) + " next");
    ASSERT_EQ(got.size(), 2u) << a;
    EXPECT_EQ(got[0], a);
  }
}

TEST(JoinCommandLine, QuotesOnlyWhatASplitWouldChange) {
  struct Case {
    std::vector<std::string> args;
    std::string want;
  };
  const Case cases[] = {
      {{}, ""},
      {{"plain", "-x=1"}, "plain -x=1"},
      {{""}, R"("")"},
      {{"two words"}, R"("two words")"},
      {{"tab\there", "line\nbreak", "v\vtab"}, "\"tab\there\" \"line\nbreak\" \"v\vtab\""},
      // Backslashes are literal unless a quote follows, the closing one too.
      {{R"(C:\dir\)"}, R"(C:\dir\)"},
      {{R"(C:\Program Files\Game\)"}, R"("C:\Program Files\Game\\")"},
      {{R"(say "hi")"}, R"("say \"hi\"")"},
      {{R"(a\"b)"}, R"("a\\\"b")"},
      {{"a b", "", "c\"d"}, R"("a b" "" "c\"d")"},
      {{"$(rm -rf /)", "&", "%PATH%"}, R"x("$(rm -rf /)" & %PATH%)x"},
  };
  for (const Case& c : cases) {
    const std::string joined = JoinCommandLine(c.args);
    EXPECT_EQ(joined, c.want);
    EXPECT_EQ(SplitCommandLine(joined), c.args) << joined;
  }
}

TEST(DesktopEntry, ExecArgumentsSurviveTheFile) {
  const std::vector<std::string> argv = {"/opt/My Game/run", "--name=a b", R"(quote"d)", "$HOME", "`id`",
                                         R"(back\slash)", "50%", ""};
  std::string line = EscapeValue(MakeExec(argv));
  // Two layers of quoting are undone in reverse order, first the file's, then that of Exec. The
  // Exec of the other group comes first and must not be picked up.
  auto parsed = ParseDesktopEntry("[Other]\nExec=wrong\n[Desktop Entry]\nName=x\nExec=" + line + "\n");
  EXPECT_EQ(SplitExec(parsed["Exec"]), argv);
  EXPECT_EQ(parsed["Name"], "x");
}

}  // namespace
}  // namespace nubrix::platform
