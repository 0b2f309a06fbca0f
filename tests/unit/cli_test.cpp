/*
 * Checks the command-line reader against a table of argument lists, comparing the chosen action,
 * the mock flag, the arguments passed on, and the error message. A second test pins the exact help
 * and error texts. The expected results show which case wins when help and an error appear
 * together: whichever comes first. For example, "x -h --mock=yes" gives Help, while "--mock=yes
 * -h" gives the --mock error.
 */
#include "app/cli.h"

#include <gtest/gtest.h>

namespace scanner {
namespace {

using Action = CommandLine::Action;
using Args = std::vector<std::string>;

// One row of the table: the input and the expected result. `mock` and `leftovers` are only checked
// when `action` is Run, and `error` only when it is Error.
struct Case {
  Args args;
  Action action;
  bool mock;
  Args leftovers;
  std::string error;
};

TEST(CommandLine, ReadsTheFlagAndKeepsEverythingElseInOrder) {
  // Any prefix of "--mock" from "--m" up is accepted, because no other long option starts with
  // "--m". "--h" and "--he" are taken as "--help". A single dash never spells "--mock", and "-xh"
  // is kept whole rather than read as a bundle of short flags.
  const std::vector<Case> cases = {
      {{}, Action::Run, false, {}, ""},
      {{"--mock"}, Action::Run, true, {}, ""},
      // unique abbreviations
      {{"--m"}, Action::Run, true, {}, ""},
      {{"--mo"}, Action::Run, true, {}, ""},
      {{"--moc"}, Action::Run, true, {}, ""},
      {{"--mock", "--mock"}, Action::Run, true, {}, ""},
      // not the flag: kept unchanged
      {{"--mockx"}, Action::Run, false, {"--mockx"}, ""},
      {{"-m"}, Action::Run, false, {"-m"}, ""},
      {{"-mock"}, Action::Run, false, {"-mock"}, ""},
      {{"x", "--mock", "y"}, Action::Run, true, {"x", "y"}, ""},
      {{"--mock", "--foo=1", "-x", "v", "-", "-1", ""}, Action::Run, true, {"--foo=1", "-x", "v", "-", "-1", ""}, ""},
      {{"--gapplication-service", "--mo"}, Action::Run, true, {"--gapplication-service"}, ""},
      // after "--" nothing is an option; the marker stays
      {{"--", "--mock", "-h"}, Action::Run, false, {"--", "--mock", "-h"}, ""},
      {{"--mock", "--", "x"}, Action::Run, true, {"--", "x"}, ""},
      {{"-xh"}, Action::Run, false, {"-xh"}, ""},
      // help, also abbreviated; it wins over what follows
      {{"-h"}, Action::Help, false, {}, ""},
      {{"--help"}, Action::Help, false, {}, ""},
      {{"--h"}, Action::Help, false, {}, ""},
      {{"--he"}, Action::Help, false, {}, ""},
      {{"-hh"}, Action::Help, false, {}, ""},
      {{"x", "-h", "--mock=yes"}, Action::Help, false, {"x"}, ""},
      // a value attached to a flag that takes none
      {{"--mock=yes"}, Action::Error, false, {}, "argument --mock: ignored explicit argument 'yes'"},
      {{"--mo=1"}, Action::Error, false, {}, "argument --mock: ignored explicit argument '1'"},
      {{"--mock="}, Action::Error, false, {}, "argument --mock: ignored explicit argument ''"},
      {{"--help=x"}, Action::Error, false, {}, "argument -h/--help: ignored explicit argument 'x'"},
      {{"-hx"}, Action::Error, false, {}, "argument -h/--help: ignored explicit argument 'x'"},
      {{"-h=1"}, Action::Error, false, {}, "argument -h/--help: ignored explicit argument '1'"},
      {{"--mock=yes", "-h"}, Action::Error, false, {}, "argument --mock: ignored explicit argument 'yes'"},
  };
  for (const Case& c : cases) {
    std::string where;
    // Each argument is wrapped in brackets so that an empty argument still shows up, as "[]", in
    // the failure trace.
    for (const auto& a : c.args) where += "[" + a + "]";
    SCOPED_TRACE(where);
    CommandLine cli = parse_command_line(c.args);
    EXPECT_EQ(cli.action, c.action);
    // Leftovers and the flag are only meaningful on Run. After Help or Error the parser may stop
    // early, as in "x -h --mock=yes", where only "x" is kept.
    if (c.action == Action::Run) {
      EXPECT_EQ(cli.mock, c.mock);
      EXPECT_EQ(cli.leftovers, c.leftovers);
    }
    if (c.action == Action::Error) {
      EXPECT_EQ(cli.error, c.error);
    }
  }
}

TEST(CommandLine, HelpAndErrorTexts) {
  // Must match byte for byte, including the two-space column before each option's description.
  EXPECT_EQ(help_text(),
            "usage: scanner [-h] [--mock]\n"
            "\n"
            "GTK4/libadwaita document scanner\n"
            "\n"
            "options:\n"
            "  -h, --help  show this help message and exit\n"
            "  --mock      force the built-in mock scanner (no SANE lookup)\n");
  // error_text puts the usage line first, then the message with the "scanner: error: " prefix,
  // each ending in a newline.
  EXPECT_EQ(error_text("argument --mock: ignored explicit argument 'yes'"),
            "usage: scanner [-h] [--mock]\n"
            "scanner: error: argument --mock: ignored explicit argument 'yes'\n");
}

}  // namespace
}  // namespace scanner
