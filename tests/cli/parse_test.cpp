// Command search and flag syntax, through whole runs of a small tree.
#include "cli/parse.hpp"

#include <gtest/gtest.h>

#include "cli/suggest.hpp"
#include "cli/tree.hpp"

namespace zel::cli {
namespace {

using testing::Tree;

// Most tests here run a whole command line through a fresh Tree, whose handlers record their own
// name and the words they receive, and then compare those records, the flag variables and the
// output or error text. The repeatable flag and the edit distance are checked by calling
// ParseFlags and Levenshtein directly. describe labels a failing case and puts brackets around
// each word, so that empty words and spaces inside words stay visible: {"say", "", "a"} becomes
// "app [say] [] [a]".
std::string describe(const std::vector<std::string>& args) {
  std::string text = "app";
  for (const auto& a : args) text += " [" + a + "]";
  return text;
}

// The cases fill the struct by position and its defaults stand for untouched flags, so a case
// spells out values only up to the last one that differs. Reordering the fields would silently
// change what the cases mean.
TEST(Flags, AcceptedSyntax) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> wantArgs;
    // Tree's own member starts at 0, so an expected 1 also shows that the default given to
    // FloatFlag reached the variable.
    double rate = 1;
    std::string file = "";
    bool verbose = false;
    bool all = false;
    std::string base = "http://x";
  } cases[] = {
      {{"say", "a", "b"}, {"a", "b"}},
      {{"say", "--", "-x", "--rate"}, {"-x", "--rate"}},
      {{"say", "-", "", "a"}, {"-", "", "a"}},
      {{"say", "--rate=2.5"}, {}, 2.5},
      {{"say", "--rate", "-3"}, {}, -3},
      {{"say", "-r2"}, {}, 2},
      {{"say", "-r=0x1p1"}, {}, 2},
      {{"say", "-r", "Inf", "x"}, {"x"}, std::numeric_limits<double>::infinity()},
      {{"say", "--file=", "x"}, {"x"}, 1, ""},
      {{"say", "--file", "--", "x"}, {"x"}, 1, "--"},
      {{"say", "--file", "-y.txt"}, {}, 1, "-y.txt"},
      {{"say", "-fout.txt"}, {}, 1, "out.txt"},
      {{"say", "-f=out.txt"}, {}, 1, "out.txt"},
      {{"say", "-f", "out.txt"}, {}, 1, "out.txt"},
      {{"say", "--file=a=b"}, {}, 1, "a=b"},
      {{"say", "--file", "a", "--file", "b"}, {}, 1, "b"},
      {{"say", "--verbose", "false"}, {"false"}, 1, "", true},
      {{"say", "--verbose=false"}, {}, 1, "", false},
      {{"say", "-V", "-V=0"}, {}, 1, "", false},
      {{"say", "-Va"}, {}, 1, "", true, true},
      {{"say", "-aV=F"}, {}, 1, "", false, true},
      {{"say", "-Vfname", "x"}, {"x"}, 1, "name", true},
      {{"say", "-aVf", "name"}, {}, 1, "name", true, true},
      {{"say", "x", "--base", "q"}, {"x"}, 1, "", false, false, "q"},
      {{"--base", "q", "say", "x"}, {"x"}, 1, "", false, false, "q"},
      {{"say", "--base="}, {}, 1, "", false, false, ""},
      // Flags before the command word are the command's too.
      {{"-r", "2", "say", "x"}, {"x"}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(describe(c.args));
    // The flags write into members of the tree, and the records of the last handler stay there, so
    // sharing one tree would let a case pass on the values of the one before.
    Tree t;
    auto ran = t.run(c.args);
    ASSERT_TRUE(ran) << ran.error().Text();
    EXPECT_EQ(t.ran, "say");
    // "--" ends the flags and is itself dropped, so "say -- -x --rate" leaves "-x" and "--rate".
    // After "--file" the same word is merely the flag's value, and only "x" is left.
    EXPECT_EQ(t.got, c.wantArgs);
    EXPECT_EQ(t.rate, c.rate);
    // In a cluster the first flag that needs a value takes the rest of the word: in "-Vfname", V
    // is boolean, so f follows and gets "name". With nothing left, as in "-aVf name", the next
    // word is taken, even one that starts with a hyphen.
    EXPECT_EQ(t.file, c.file);
    // A boolean flag takes a value only after "=". "--verbose false" therefore sets it to true and
    // leaves "false" as an argument, while in "-V -V=0" the later setting wins.
    EXPECT_EQ(t.verbose, c.verbose);
    EXPECT_EQ(t.all, c.all);
    EXPECT_EQ(t.base, c.base);
    EXPECT_EQ(t.out, "");
    EXPECT_EQ(t.err, "");
  }
}

TEST(Flags, ARepeatableTextFlagKeepsEveryValueInOrder) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> want;
    std::vector<std::string> wantArgs;
  } cases[] = {
      {{}, {}, {}},
      {{"--sub", "a.srt"}, {"a.srt"}, {}},
      {{"--sub", "a.srt", "x", "-s", "a.vtt", "--sub=a.lrc"}, {"a.srt", "a.vtt", "a.lrc"}, {"x"}},
      {{"-sb.srt", "-s=", "--sub", "b.srt"}, {"b.srt", "", "b.srt"}, {}},
      {{"--", "--sub", "a.srt"}, {}, {"--sub", "a.srt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(describe(c.args));
    // The list starts with an entry so that the check below fails if TextsFlag doesn't clear it.
    std::vector<std::string> subs = {"left over"};
    Command command{.use = "app"};
    command.flags = {TextsFlag("sub", 's', &subs, "subtitles")};
    EXPECT_TRUE(subs.empty()) << "the list starts empty";
    // ParseFlags does no command search, so the cases carry no command word. It returns the words
    // that are not flags or their values.
    Result<std::vector<std::string>> args = ParseFlags(command, c.args);
    ASSERT_TRUE(args) << args.error().Text();
    // Empty and repeated values are kept: "-sb.srt -s= --sub b.srt" gives "b.srt", "" and "b.srt".
    // Long and short spellings add to the same list.
    EXPECT_EQ(subs, c.want);
    EXPECT_EQ(*args, c.wantArgs);
  }
}

// Messages name the flag as far as it was read. In "-Vxa" the V is already consumed, so the text
// says "in -xa", and a shorthand that isn't ASCII is quoted as a whole character, not as its first
// byte.
TEST(Flags, EveryFailureText) {
  struct Case {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {{"say", "--nope"}, "unknown flag: --nope"},
      {{"say", "--nope=1"}, "unknown flag: --nope"},
      {{"say", "--FILE", "x"}, "unknown flag: --FILE"},
      {{"say", "--fil", "x"}, "unknown flag: --fil"},
      {{"say", "-x"}, "unknown shorthand flag: 'x' in -x"},
      {{"say", "-Vxa"}, "unknown shorthand flag: 'x' in -xa"},
      {{"say", "-你好"}, "unknown shorthand flag: '你' in -你好"},
      {{"say", "-=x"}, "unknown shorthand flag: '=' in -=x"},
      {{"say", "x", "--file"}, "flag needs an argument: --file"},
      {{"say", "x", "-f"}, "flag needs an argument: 'f' in -f"},
      {{"say", "x", "-Vf"}, "flag needs an argument: 'f' in -f"},
      {{"say", "---file"}, "bad flag syntax: ---file"},
      {{"say", "---"}, "bad flag syntax: ---"},
      {{"say", "--=x"}, "bad flag syntax: --=x"},
      {{"say", "--rate=abc"},
       "invalid argument \"abc\" for \"-r, --rate\" flag: parsing \"abc\": invalid syntax"},
      {{"say", "-r", "1e999"},
       "invalid argument \"1e999\" for \"-r, --rate\" flag: parsing \"1e999\": value out of range"},
      {{"say", "--verbose=yes"},
       "invalid argument \"yes\" for \"-V, --verbose\" flag: parsing \"yes\": invalid syntax"},
      {{"say", "--base", "x", "--base=", "--rate", ""},
       "invalid argument \"\" for \"-r, --rate\" flag: parsing \"\": invalid syntax"},
      // The first error stops parsing, and a parse error wins over help.
      {{"say", "--nope", "--rate=abc"}, "unknown flag: --nope"},
      {{"say", "-h", "--nope"}, "unknown flag: --nope"},
      // The version flag is the root's alone.
      {{"status", "-v"}, "unknown shorthand flag: 'v' in -v"},
      {{"status", "--version"}, "unknown flag: --version"},
      {{"group", "member", "--rate=1"}, "unknown flag: --rate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(describe(c.args));
    Tree t;
    auto ran = t.run(c.args);
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error().Text(), c.want);
    // Parsing must fail before a handler is called, and the error is returned to the caller
    // instead of being printed.
    EXPECT_EQ(t.ran, "");
    EXPECT_EQ(t.out, "");
    EXPECT_EQ(t.err, "");
  }
}

// The search has to know which flags take a value before it can tell a command word from one. In
// "--base status say x" it steps over "status", and "say" runs with "x".
TEST(Search, FindsCommandsAndSkipsFlagValues) {
  struct Case {
    std::vector<std::string> args;
    std::string wantRan;
    std::vector<std::string> wantArgs;
  } cases[] = {
      {{"status"}, "status", {}},
      {{"status", "extra", "words"}, "status", {"extra", "words"}},
      {{"secret"}, "secret", {}},  // hidden, but found
      {{"group", "member", "x"}, "member", {"x"}},
      {{"group", "member", "-q", "x"}, "member", {"x"}},
      {{"--base", "status", "say", "x"}, "say", {"x"}},  // "status" is --base's value
      {{"--base=status", "say"}, "say", {}},
      {{"say", "status"}, "say", {"status"}},  // below the root words are arguments
      {{"say", "x", "say"}, "say", {"x", "say"}},
      {{"say", "--file", "say", "x"}, "say", {"x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(describe(c.args));
    Tree t;
    auto ran = t.run(c.args);
    ASSERT_TRUE(ran) << ran.error().Text();
    EXPECT_EQ(t.ran, c.wantRan);
    EXPECT_EQ(t.got, c.wantArgs);
  }
}

// During the search, a flag that the current command doesn't know is taken to carry the next word.
// "--verbose say x" thus skips "say" and looks up "x", while "--verbose say" finds no command
// word, so the root parses the flags and refuses --verbose. Suggestions ignore case and also match
// beginnings: "s" offers "status", which is five edits away.
TEST(Search, WordsThatLeadNowhere) {
  struct Case {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {{"statu"}, "unknown command \"statu\" for \"app\"\n\nDid you mean this?\n\tstatus\n"},
      {{"STATUS"}, "unknown command \"STATUS\" for \"app\"\n\nDid you mean this?\n\tstatus\n"},
      {{"s"}, "unknown command \"s\" for \"app\"\n\nDid you mean this?\n\tsay\n\tstatus\n"},
      {{"g"}, "unknown command \"g\" for \"app\"\n\nDid you mean this?\n\tgroup\n"},
      {{"comp"}, "unknown command \"comp\" for \"app\"\n\nDid you mean this?\n\tcompletion\n"},
      // Neither hidden commands nor help are ever suggested.
      {{"secre"}, "unknown command \"secre\" for \"app\""},
      {{"hel"}, "unknown command \"hel\" for \"app\""},
      {{"q\"z"}, "unknown command \"q\\\"z\" for \"app\""},
      {{"--base", "u", "nope"}, "unknown command \"nope\" for \"app\""},
      {{"-V", "say"}, "unknown shorthand flag: 'V' in -V"},  // -V takes "say" in the search
      {{"--rate", "say"}, "unknown flag: --rate"},
      // Not a boolean flag of the root: it carries "say" during the search.
      {{"--verbose", "say"}, "unknown flag: --verbose"},
      {{"--verbose", "say", "x"}, "unknown command \"x\" for \"app\""},
      {{"group", "-q", "member"}, "unknown shorthand flag: 'q' in -q"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(describe(c.args));
    Tree t;
    auto ran = t.run(c.args);
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error().Text(), c.want);
  }
}

// A command without a handler prints its help and succeeds, even with a stray word after it.
TEST(Search, OnlyTheRootRejectsUnknownWords) {
  Tree t;
  ASSERT_TRUE(t.run({"group", "nosuch"}));
  EXPECT_EQ(t.ran, "");
  EXPECT_TRUE(t.out.starts_with("A group\n\nUsage:\n  app group [command]\n")) << t.out;
  // Output is appended to the tree's string, so the second run needs a tree of its own for the
  // check of how the text begins.
  Tree after;
  ASSERT_TRUE(after.run({"--", "say"}));  // no command word after "--": the root's help
  EXPECT_TRUE(after.out.starts_with("The app does things.\n\nUsage:\n")) << after.out;
}

// The unit is the byte: "你" has three bytes, none shared with "ni", so the distance is 3. Swapped
// neighbours cost two edits, as "hlep" and "help" show.
TEST(Suggest, LevenshteinOverBytes) {
  struct Case {
    const char* a;
    const char* b;
    size_t want;
  } cases[] = {
      {"", "", 0},
      {"abc", "", 3},
      {"", "abc", 3},
      {"voice", "voices", 1},
      {"logot", "logout", 1},
      {"logot", "login", 2},
      {"hlep", "help", 2},
      {"kitten", "sitting", 3},
      {"你", "ni", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(Levenshtein(c.a, c.b), c.want);
    // The distance must not depend on the order of the words, which catches a mix-up of the two
    // lengths.
    EXPECT_EQ(Levenshtein(c.b, c.a), c.want);
  }
}

}  // namespace
}  // namespace zel::cli
