// Help and usage layout, and what a run prints for help, version and
// commands without a handler.
#include "cli/help.hpp"

#include <gtest/gtest.h>

#include "cli/tree.hpp"

namespace zel::cli {
namespace {

using testing::Tree;

// Compares help, usage and version output with literal texts, so a change to wording, padding or
// order has to be made here too. The first tests run whole command lines through the shared Tree,
// which collects standard output, standard error and the name of the handler that ran. The later
// ones build their own Command records and call FlagBlock, UsageBlock and HelpText on them. Help
// flags appear in a block only once they are attached, which a run does for its command and
// AttachHelpFlags does by hand.
const char kRootHelp[] =
    "The app does things.\n"
    "\n"
    "Usage:\n"
    "  app [command]\n"
    "\n"
    "Available Commands:\n"
    "  completion  Generate the autocompletion script for the specified shell\n"
    "  group       A group\n"
    "  help        Help about any command\n"
    "  say         Say the words\n"
    "  status      Show the status\n"
    "\n"
    "Flags:\n"
    "      --base string   base URL (default \"http://x\")\n"
    "  -h, --help          help for app\n"
    "  -v, --version       version for app\n"
    "\n"
    "Use \"app [command] --help\" for more information about a command.\n";

// --base is inherited from the root and so stands under Global Flags, while the root's --version
// does not appear at all. The rate shows its default of 1, but --file, with an empty default,
// shows none.
const char kSayHelp[] =
    "Say the words\n"
    "\n"
    "Usage:\n"
    "  app say <words> [flags]\n"
    "\n"
    "Flags:\n"
    "  -a, --all           say all\n"
    "  -f, --file string   write to a file\n"
    "  -h, --help          help for say\n"
    "  -r, --rate float    speaking rate (default 1)\n"
    "  -V, --verbose       talk more\n"
    "\n"
    "Global Flags:\n"
    "      --base string   base URL (default \"http://x\")\n";

// Help wins over version when both are given, and a -h before "say" still prints the root's help.
// For "--help=false -h" the later value counts.
TEST(Run, HelpVersionAndCommandsWithoutHandler) {
  struct Case {
    std::vector<std::string> args;
    std::string wantOut;
  } cases[] = {
      {{}, kRootHelp},
      {{"-h"}, kRootHelp},
      {{"--help"}, kRootHelp},
      {{"help"}, kRootHelp},
      {{"-h", "-v"}, kRootHelp},
      {{"--base", "x"}, kRootHelp},
      {{"-h", "say"}, kRootHelp},
      {{"-v"}, "app 1.2.3\n"},
      {{"--version=true", "--", "x"}, "app 1.2.3\n"},
      {{"say", "-h"}, kSayHelp},
      {{"say", "a", "b", "--help"}, kSayHelp},
      {{"help", "say"}, kSayHelp},
      {{"help", "say", "more"}, kSayHelp},
      {{"say", "--help=false", "-h"}, kSayHelp},
  };
  for (const Case& c : cases) {
    std::string trace = "app";
    for (const auto& a : c.args) trace += " " + a;
    SCOPED_TRACE(trace);
    Tree t;
    auto ran = t.run(c.args);
    ASSERT_TRUE(ran) << ran.error().Text();
    EXPECT_EQ(t.out, c.wantOut);
    EXPECT_EQ(t.err, "");
    // No handler may run, even when its arguments are present, as in "say a b --help".
    EXPECT_EQ(t.ran, "");
  }
}

// An unknown topic does not fail the run, but its text must stay out of standard output. Each
// topic word is quoted in backquotes, except that a word containing a backquote gets double
// quotes.
TEST(Run, UnknownHelpTopicGoesToStandardError) {
  Tree t;
  ASSERT_TRUE(t.run({"help", "nope", "a`b"}));
  EXPECT_EQ(t.out, "");
  // The root's usage block, without help flags: they are attached only to a
  // command that runs or whose help is printed.
  EXPECT_EQ(t.err,
            "Unknown help topic [`nope` \"a`b\"]\n"
            "Usage:\n"
            "  app [command]\n"
            "\n"
            "Available Commands:\n"
            "  completion  Generate the autocompletion script for the specified shell\n"
            "  group       A group\n"
            "  help        Help about any command\n"
            "  say         Say the words\n"
            "  status      Show the status\n"
            "\n"
            "Flags:\n"
            "      --base string   base URL (default \"http://x\")\n"
            "\n"
            "Use \"app [command] --help\" for more information about a command.\n");
}

// The hidden name is 25 characters long. It is not listed, yet it moves the summaries further
// right than they stand in kRootHelp.
TEST(Help, WidthOfCommandNamesCountsHiddenChildren) {
  Tree t;
  t.root.Add({.use = "a-rather-long-hidden-name", .summary = "x", .hidden = true}).run =
      t.handler("long");
  ASSERT_TRUE(t.run({}));
  EXPECT_NE(t.out.find("\n  group                     A group\n"), std::string::npos) << t.out;
  EXPECT_EQ(t.out.find("a-rather-long"), std::string::npos);
}

TEST(Help, FlagDefaultsAndColumns) {
  // The flags keep pointers to these variables, so they must outlive the command.
  std::string text, zeroText, quoted;
  double number = 0, zero = 0;
  bool on = false, off = false;
  Command c{.use = "x", .summary = "X"};
  c.flags = {
      TextFlag("text", 't', &text, "plain", "a text"),
      TextFlag("empty", 0, &zeroText, "", "no default shown"),
      TextFlag("quoted", 0, &quoted, "say \"hi\"\n", "escaped default"),
      FloatFlag("number", 'n', &number, 2.5, "a number"),
      FloatFlag("zero", 0, &zero, 0, "zero is not shown"),
      BoolFlag("on", 0, &on, true, "true is shown"),
      BoolFlag("off", 'o', &off, false, "false is not"),
  };
  // The block is sorted by long name although the flags were added in another order, and the
  // longest entry, "--quoted string", sets the column. Defaults that are empty, zero or false are
  // left out. The last line ends without a newline.
  EXPECT_EQ(FlagBlock(c.OwnFlags()),
            "      --empty string    no default shown\n"
            "  -n, --number float    a number (default 2.5)\n"
            "  -o, --off             false is not\n"
            "      --on              true is shown (default true)\n"
            "      --quoted string   escaped default (default \"say \\\"hi\\\"\\n\")\n"
            "  -t, --text string     a text (default \"plain\")\n"
            "      --zero float      zero is not shown");
  EXPECT_EQ(text, "plain");  // the bound value holds the default from the start
  EXPECT_EQ(number, 2.5);
  EXPECT_TRUE(on);
}

TEST(Help, UsageLines) {
  Command root{.use = "app", .summary = "App"};
  // These references are used after further Add calls, so Add must leave earlier children where
  // they are. No help flags are attached here, hence neither "[flags]" nor a Flags section in the
  // expected text.
  Command& plain = root.Add({.use = "plain", .summary = "No flags at all"});
  plain.run = [](const std::vector<std::string>&) -> Result<> { return {}; };
  // The use line already holds "[flags]", so it must not be appended a second time.
  Command& marked = root.Add({.use = "marked [flags] <x>", .summary = "Says [flags] itself"});
  marked.run = plain.run;
  marked.AttachHelpFlags();
  // disableFlagsInUseLine keeps "[flags]" out of the usage line although the command has a help
  // flag to list.
  Command& bare =
      root.Add({.use = "bare <x>", .summary = "Never [flags]", .disableFlagsInUseLine = true});
  bare.run = plain.run;
  bare.AttachHelpFlags();
  // The description is printed in place of the summary, with its trailing white space cut.
  Command& described =
      root.Add({.use = "described", .summary = "Short", .description = "Long text.\n\t \n"});
  EXPECT_EQ(HelpText(plain), "No flags at all\n\nUsage:\n  app plain\n");
  EXPECT_EQ(UsageBlock(marked),
            "Usage:\n  app marked [flags] <x>\n\nFlags:\n  -h, --help   help for marked\n");
  EXPECT_TRUE(UsageBlock(bare).starts_with("Usage:\n  app bare <x>\n\nFlags:\n"));
  // No handler and no children: the usage block is the heading alone.
  EXPECT_EQ(HelpText(described), "Long text.\n\nUsage:\n");
}

}  // namespace
}  // namespace zel::cli
