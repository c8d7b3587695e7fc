/*
 * Feeds argument lists to ParseCommandLine and checks the outcome together with the parsed flags
 * or the printed text. Accepted lists are compared field by field with a CommandLine built from
 * the defaults. Refused lists must give exit code 2, the right first line of output and the usage
 * text after it; a help request gives 0 and the usage alone. The last test calls ParseGoInt and
 * ParseGoBool directly, for limits and spellings the flag rows do not reach.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nubrix::app {
namespace {

using Outcome = FlagSet::Outcome;

// The wanted result is a whole CommandLine, so a row also proves that flags its arguments do not
// name keep their defaults.
struct OkCase {
  std::vector<std::string> args;
  CommandLine want;
};

// Starts from the defaults, so a row states only what its arguments change. The lambdas convert to
// this plain function pointer because they capture nothing.
CommandLine With(void (*edit)(CommandLine&)) {
  CommandLine c;
  edit(c);
  return c;
}

TEST(AgentFlags, AcceptedForms) {
  // Worked values for the numbers: 70000 - 65536 = 4464, -1 keeps its low 16 bits as 65535, and
  // 65536 leaves 0, which equals the default. A leading 0 means octal, so 010 is 8.
  const OkCase cases[] = {
      {{}, CommandLine{}},
      {{"-uri", "nubrix:link:1:ab"}, With([](CommandLine& c) { c.uri = "nubrix:link:1:ab"; })},
      {{"--uri=x=y"}, With([](CommandLine& c) { c.uri = "x=y"; })},
      {{"--update=apply"}, With([](CommandLine& c) { c.update = "apply"; })},
      {{"-update", ""}, With([](CommandLine& c) { c.update = ""; })},
      {{"-launch_game", "7", "--download_game=9"}, With([](CommandLine& c) {
         c.launch_game = 7;
         c.download_game = 9;
       })},
      // Only the low 16 bits of a project id count; Go's integer syntax.
      {{"-launch_game=65536"}, CommandLine{}},
      {{"-launch_game=70000"}, With([](CommandLine& c) { c.launch_game = 4464; })},
      {{"-launch_game=-1"}, With([](CommandLine& c) { c.launch_game = 65535; })},
      {{"-launch_game=0x1F"}, With([](CommandLine& c) { c.launch_game = 31; })},
      {{"-launch_game=010"}, With([](CommandLine& c) { c.launch_game = 8; })},
      {{"-launch_game=1_000"}, With([](CommandLine& c) { c.launch_game = 1000; })},
      {{"-launch_game=+5"}, With([](CommandLine& c) { c.launch_game = 5; })},
      // Flags take no value, or one after "=".
      {{"-silent", "--no-log-file"}, With([](CommandLine& c) {
         c.silent = true;
         c.no_log_file = true;
       })},
      {{"-silent=false"}, CommandLine{}},
      {{"-silent=T"}, With([](CommandLine& c) { c.silent = true; })},
      {{"-silent=0", "-silent=1"}, With([](CommandLine& c) { c.silent = true; })},
      // A value after a blank is not the flag's: parsing stops there.
      {{"-silent", "false", "-branch", "beta"}, With([](CommandLine& c) { c.silent = true; })},
      {{"-branch", "beta", "--", "-silent"}, With([](CommandLine& c) { c.branch = "beta"; })},
      {{"-branch", "beta", "-", "-silent"}, With([](CommandLine& c) { c.branch = "beta"; })},
      {{"positional", "-silent"}, CommandLine{}},
      // Later occurrences win.
      {{"-branch=a", "-branch=b"}, With([](CommandLine& c) { c.branch = "b"; })},
  };
  for (const OkCase& tc : cases) {
    std::string label = ::testing::PrintToString(tc.args);
    ParsedCommandLine p = ParseCommandLine("agent", tc.args);
    // Ends the test at the first refused list, whose flags would say nothing; the output in the
    // message shows the reason.
    ASSERT_EQ(p.outcome, Outcome::kOk) << label << "\n" << p.output;
    // Fields are compared one by one, so a field added to CommandLine goes unchecked here until it
    // gets a line too.
    EXPECT_EQ(p.flags.uri, tc.want.uri) << label;
    EXPECT_EQ(p.flags.launch_game, tc.want.launch_game) << label;
    EXPECT_EQ(p.flags.download_game, tc.want.download_game) << label;
    EXPECT_EQ(p.flags.silent, tc.want.silent) << label;
    EXPECT_EQ(p.flags.update, tc.want.update) << label;
    EXPECT_EQ(p.flags.no_log_file, tc.want.no_log_file) << label;
    EXPECT_EQ(p.flags.branch, tc.want.branch) << label;
  }
}

TEST(AgentFlags, RejectedFormsPrintTheErrorAndUsage) {
  struct Case {
    std::vector<std::string> args;
    std::string first_line;
  };
  // An unknown flag is reported with one dash even when two were typed, while a syntax error
  // repeats the argument as it came. 08 is a parse error because the leading 0 makes it octal and
  // 8 is no octal digit.
  const Case cases[] = {
      {{"-launch_game", "x"}, "invalid value \"x\" for flag -launch_game: parse error"},
      {{"-launch_game=99999999999999999999"},
       "invalid value \"99999999999999999999\" for flag -launch_game: value out of range"},
      {{"-launch_game=1__0"}, "invalid value \"1__0\" for flag -launch_game: parse error"},
      {{"-launch_game=08"}, "invalid value \"08\" for flag -launch_game: parse error"},
      {{"-launch_game="}, "invalid value \"\" for flag -launch_game: parse error"},
      {{"-nope"}, "flag provided but not defined: -nope"},
      {{"--nope=1"}, "flag provided but not defined: -nope"},
      {{"-silent=maybe"}, "invalid boolean value \"maybe\" for -silent: parse error"},
      {{"-uri"}, "flag needs an argument: -uri"},
      {{"---uri=x"}, "bad flag syntax: ---uri=x"},
      {{"-=x"}, "bad flag syntax: -=x"},
      // Would skip the instance lock and run beside the running agent.
      {{"-update=nightly"}, "invalid value \"nightly\" for flag -update: not a mode"},
      {{"-update", "Off"}, "invalid value \"Off\" for flag -update: not a mode"},
  };
  for (const Case& tc : cases) {
    ParsedCommandLine p = ParseCommandLine("agent", tc.args);
    EXPECT_EQ(p.outcome, Outcome::kError) << tc.first_line;
    EXPECT_EQ(ExitCodeFor(p.outcome), 2);
    EXPECT_EQ(p.output.substr(0, p.output.find('\n')), tc.first_line);
    EXPECT_NE(p.output.find("\nUsage of agent:\n"), std::string::npos) << p.output;
  }
}

TEST(AgentFlags, HelpPrintsTheUsageInGoLayout) {
  for (const char* h : {"-h", "--help", "-help"}) {
    ParsedCommandLine p = ParseCommandLine("/opt/nubrix-agent", {h});
    EXPECT_EQ(p.outcome, Outcome::kHelp) << h;
    EXPECT_EQ(ExitCodeFor(p.outcome), 0);
    // The text is compared whole, so a new flag, changed wording or another order must be carried
    // over here. The program name keeps its path.
    EXPECT_EQ(p.output,
              "Usage of /opt/nubrix-agent:\n"
              "  -branch string\n"
              "    \tset branch\n"
              "  -download_game int\n"
              "    \trequest download game\n"
              "  -launch_game int\n"
              "    \trequest launch game\n"
              "  -no-log-file\n"
              "    \tdo not write log file\n"
              "  -silent\n"
              "    \tdo not show UI at start\n"
              "  -update string\n"
              "    \tcheck - check update (default); apply - only apply update; clear - clear temporarily file; "
              "off - disable update (default \"check\")\n"
              "  -uri string\n"
              "    \turi protocol\n");
  }
}

TEST(GoNumbers, ParseIntAndBool) {
  struct IntCase {
    const char* in;
    int64_t want;
    const char* err;
  };
  // The range is lopsided: -9223372036854775808 fits, while the same digits without the sign are
  // one above INT64_MAX. An underscore may follow a base prefix, as in 0x_1, but may not open or
  // end a number.
  const IntCase ints[] = {
      {"0", 0, ""},           {"-0", 0, ""},
      {"0b101", 5, ""},       {"0o17", 15, ""},
      {"0XfF", 255, ""},      {"0x_1", 1, ""},
      {"9223372036854775807", INT64_MAX, ""},
      {"-9223372036854775808", INT64_MIN, ""},
      {"9223372036854775808", 0, "value out of range"},
      {"_1", 0, "parse error"},   {"1_", 0, "parse error"},
      {"0x", 0, "parse error"},   {" 1", 0, "parse error"},
      {"--1", 0, "parse error"},  {"", 0, "parse error"},
  };
  for (const IntCase& tc : ints) {
    auto [n, err] = ParseGoInt(tc.in);
    EXPECT_EQ(err.Text(), tc.err) << tc.in;
    // The 0 in a failing row is only a filler: the number is compared after success alone.
    if (!err) {
      EXPECT_EQ(n, tc.want) << tc.in;
    }
  }
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) EXPECT_EQ(ParseGoBool(t).value, true) << t;
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False"}) {
    auto r = ParseGoBool(f);
    // The error is checked as well, because a bare false could also be the value left by a failed
    // parse.
    EXPECT_FALSE(r.err) << f;
    EXPECT_FALSE(r.value) << f;
  }
  for (const char* bad : {"", "yes", "tRUE", "2"}) EXPECT_TRUE(ParseGoBool(bad).err) << bad;
}

}  // namespace
}  // namespace nubrix::app
