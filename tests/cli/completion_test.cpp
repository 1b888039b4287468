// Completion candidates: commands, flags, flag values through completion
// hooks, and the request command's answer.
#include "cli/completion.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>

#include "cli/completion_scripts.hpp"
#include "cli/tree.hpp"

namespace zel::cli {
namespace {

using testing::Tree;

// Checks what Complete, the request command and the generated shell scripts answer. The tables
// pair the words of a command line with the candidates and directive expected for its last word,
// and each row builds a new HookedTree, so that flag values set by one row cannot reach the next.
// HookedTree runs the tree once in its constructor, because that run adds the help and completion
// commands the rows expect. The script tests compare text instead: whole scripts with their source
// files, and the PowerShell call with the lines around it.
std::vector<std::string> values(const Completions& c) {
  std::vector<std::string> v;
  for (const auto& candidate : c.candidates) v.push_back(candidate.value);
  return v;
}

// A tree whose --file flag offers values built from the --base value, as a
// flag that fetches its choices from a service would.
struct HookedTree : Tree {
  // Value of base at the moment the --file hook ran. It stays empty if the hook never runs, so a
  // test can tell which --base value was already bound by then.
  std::string baseSeen;
  HookedTree() {
    // A reference, because hooks set on a copy would not reach the tree that Complete walks.
    Command& say = *root.Child("say");
    // The hook captures this, so a HookedTree has to stay where it was built.
    for (Flag& f : say.flags)
      if (f.name == "file")
        f.complete = [this](std::string_view) {
          baseSeen = base;
          // Both candidates are returned whatever was typed, which leaves the cut to the typed
          // prefix to Complete: for "-f fr" just the "from-" value is expected, for "-Vf o" just
          // "other".
          return Completions{.candidates = {{"from-" + base, "first"}, {"other", ""}},
                             .directive = kDirectiveNoFileComp};
        };
    for (Flag& f : say.flags)
      if (f.name == "rate") f.complete = CompleteFileNames();
    // ADD_FAILURE, because the fatal ASSERT macros cannot be used in a constructor.
    if (!run({"status"})) ADD_FAILURE() << "the tree does not run";  // adds help and completion
  }
};

// An empty candidate list can mean different things, and the directive tells them apart: "nosuch"
// followed by an empty word is an error, "se" merely matches a hidden command, and "-r" with an
// empty value hands over to file names.
TEST(Complete, CommandsAndFlags) {
  struct Case {
    // The last word is the one being completed. {"group", ""} therefore asks for the children of
    // group, while {"s"} still completes a name at the root.
    std::vector<std::string> words;
    // Compared in order: commands are not sorted and end with help and completion, while flags go
    // by long name, each followed by its shorthand.
    std::vector<std::string> want;
    unsigned directive;
  } cases[] = {
      {{""}, {"say", "status", "group", "help", "completion"}, kDirectiveNoFileComp},
      {{"s"}, {"say", "status"}, kDirectiveNoFileComp},
      {{"se"}, {}, kDirectiveNoFileComp},  // hidden
      {{"group", ""}, {"member"}, kDirectiveNoFileComp},
      {{"--base", "u", "gr"}, {"group"}, kDirectiveNoFileComp},
      {{"help", "group", "m"}, {"member"}, kDirectiveNoFileComp},
      {{"completion", "z"}, {"zsh"}, kDirectiveNoFileComp},
      {{"say", ""}, {}, kDirectiveNoFileComp},
      {{"say", "--verbose", ""}, {}, kDirectiveNoFileComp},  // a boolean takes no value
      {{"say", "--r"}, {"--rate"}, kDirectiveNoFileComp},
      {{"say", "-"},
       {"--all", "-a", "--base", "--file", "-f", "--help", "-h", "--rate", "-r", "--verbose", "-V"},
       kDirectiveNoFileComp},
      {{"group", "member", "--"}, {"--base", "--help", "--quiet"}, kDirectiveNoFileComp},
      {{"say", "--", "-"}, {}, kDirectiveNoFileComp},  // after "--" nothing is a flag
      {{"nosuch", ""}, {}, kDirectiveError},
      {{"say", "-r", ""}, {}, kDirectiveDefault},  // a completer that wants file names
      {{"say", "--rate=1"}, {}, kDirectiveDefault},
      {{"say", "--verbose=t"}, {}, kDirectiveNoFileComp},
  };
  for (const Case& c : cases) {
    std::string trace;
    // Brackets keep empty words visible in the trace.
    for (const auto& w : c.words) trace += "[" + w + "] ";
    SCOPED_TRACE(trace);
    HookedTree t;
    Completions got = Complete(t.root, c.words);
    EXPECT_EQ(values(got), c.want);
    EXPECT_EQ(got.directive, c.directive);
  }
}

// The hook reads base directly, so Complete must store the line's other flags before calling it.
// An unknown flag such as --nope must not stop that. In the --file=fr row the candidate keeps its
// "--file=" part, as the whole word is being completed.
TEST(Complete, FlagHookSeesTheLinesOtherFlags) {
  struct Case {
    std::vector<std::string> words;
    std::vector<std::string> want;
    std::string baseSeen;
  } cases[] = {
      {{"say", "--file", ""}, {"from-http://x", "other"}, "http://x"},
      {{"--base", "http://y", "say", "--file", ""}, {"from-http://y", "other"}, "http://y"},
      {{"say", "--base=http://z", "--nope", "-f", "fr"}, {"from-http://z"}, "http://z"},
      {{"say", "-Vf", "o"}, {"other"}, "http://x"},
      {{"say", "--base", "q", "--file=fr"}, {"--file=from-q"}, "q"},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const auto& w : c.words) trace += "[" + w + "] ";
    SCOPED_TRACE(trace);
    HookedTree t;
    Completions got = Complete(t.root, c.words);
    EXPECT_EQ(values(got), c.want);
    EXPECT_EQ(t.baseSeen, c.baseSeen);
  }
}

// Standard output carries one candidate per line, with a tab before its description, and then a
// colon and the directive as a number: 0 for Default, 1 for Error, 4 for NoFileComp. The
// directive's name goes to standard error.
TEST(Complete, RequestCommandAnswer) {
  struct Case {
    std::vector<std::string> args;
    // "false" drops the descriptions just as __completeNoDesc does, while a value that is no
    // boolean leaves them on.
    std::map<std::string, std::string> env;
    std::string wantOut;
    std::string wantErr;
  } cases[] = {
      {{"__complete", "s"},
       {},
       "say\tSay the words\nstatus\tShow the status\n:4\n",
       "Completion ended with directive: NoFileComp\n"},
      {{"__completeNoDesc", "s"},
       {},
       "say\nstatus\n:4\n",
       "Completion ended with directive: NoFileComp\n"},
      {{"__complete", "s"},
       {{"APP_COMPLETION_DESCRIPTIONS", "false"}},
       "say\nstatus\n:4\n",
       "Completion ended with directive: NoFileComp\n"},
      {{"__complete", "s"},
       {{"APP_COMPLETION_DESCRIPTIONS", "junk"}},
       "say\tSay the words\nstatus\tShow the status\n:4\n",
       "Completion ended with directive: NoFileComp\n"},
      // Words after the request are never parsed as its flags.
      {{"__complete", "say", "-h"},
       {},
       "-h\thelp for say\n:4\n",
       "Completion ended with directive: NoFileComp\n"},
      {{"__complete", "say", "-r", ""}, {}, ":0\n", "Completion ended with directive: Default\n"},
      {{"__complete", "x", ""}, {}, ":1\n", "Completion ended with directive: Error\n"},
  };
  for (const Case& c : cases) {
    // args[1] is read unchecked, so each row needs a word after the request name.
    SCOPED_TRACE(c.args.front() + " " + c.args[1]);
    HookedTree t;
    t.env = c.env;
    auto ran = t.run(c.args);
    // Even the row answering with the Error directive must run without an error: the shell learns
    // of it from ":1".
    ASSERT_TRUE(ran) << ran.error().Text();
    EXPECT_EQ(t.out, c.wantOut);
    EXPECT_EQ(t.err, c.wantErr);
  }
}

TEST(Complete, RequestExistsOnlyWhenReached) {
  Tree t;
  ASSERT_TRUE(t.run({"status"}));
  EXPECT_EQ(t.root.Child("__complete"), nullptr);
  auto ran = t.run({"__complete"});
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().Text(), "requires at least 1 arg(s), only received 0");
  // The command is there although the run failed, so it is added before its arguments are checked.
  ASSERT_NE(t.root.Child("__complete"), nullptr);
  EXPECT_TRUE(t.root.Child("__complete")->hidden);
}

// Each script is its file from src/cli/completion, every byte of it, with
// the placeholders filled.
TEST(CompletionScript, IsItsShellFile) {
  struct Case {
    const char* shell;
    const char* file;
  } cases[] = {
      {"bash", "completion.bash"},
      {"zsh", "completion.zsh"},
      {"fish", "completion.fish"},
      {"powershell", "completion.ps1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shell);
    // Binary mode keeps the file's line endings as they are, so the comparison covers them too.
    std::ifstream in(std::string(ZEL_COMPLETION_DIR) + "/" + c.file, std::ios::binary);
    ASSERT_TRUE(in);
    std::stringstream text;
    text << in.rdbuf();
    std::string want = text.str();
    // The hyphen in my-app makes @PROG@ and @FUNC@ differ. The inner loop searches again from the
    // start of the inserted text, which ends because no replacement contains its own placeholder.
    for (auto [from, to] : {std::pair{"@PROG@", "my-app"}, std::pair{"@FUNC@", "my_app"},
                            std::pair{"@REQUEST@", "__req"}})
      for (size_t at = want.find(from); at != std::string::npos; at = want.find(from, at))
        want.replace(at, std::string_view(from).size(), to);
    ASSERT_GT(want.size(), 500u);
    EXPECT_EQ(CompletionScript(c.shell, "my-app", "__req"), want);
  }
}

// The lines of `text`, without their indentation.
std::vector<std::string> trimmedLines(std::string_view text) {
  std::vector<std::string> lines;
  // Braces, because with parentheses this line would declare a function.
  std::istringstream in{std::string(text)};
  // For an empty or blank line find_first_not_of gives npos, and min turns that into the line's
  // length, so an empty string is stored. Without min, substr would throw.
  for (std::string line; std::getline(in, line);)
    lines.push_back(line.substr(std::min(line.find_first_not_of(' '), line.size())));
  return lines;
}

// PowerShell decodes a program's output with [Console]::OutputEncoding, the
// OEM code page on a Chinese system: the script reads zel's answer as UTF-8
// and gives the user's setting back after the call, however the call ends.
TEST(CompletionScript, PowerShellReadsTheAnswerAsUTF8AndRestoresTheEncoding) {
  std::string script = CompletionScript("powershell", "my-app", "__req");
  const std::string call = "$answer = @(& 'my-app' '__req' @words 2>$null)";
  size_t at = script.find(call);
  ASSERT_NE(at, std::string::npos) << script;
  EXPECT_EQ(script.find("& 'my-app'", at + call.size()), std::string::npos) << "zel called twice";

  size_t from = script.rfind("$encoding = [Console]::OutputEncoding", at);
  ASSERT_NE(from, std::string::npos) << script;
  // Finds the end of the block by a closing brace indented four spaces, so reindenting the script
  // breaks this test. The range stops before that brace, which is why it is not among the wanted
  // lines.
  size_t to = script.find("\n    }\n", at);
  ASSERT_NE(to, std::string::npos) << script;
  // The order matters: the setting is saved before the outer try and restored in finally, so a
  // failing call cannot skip the restore. The inner try blocks keep a failed change of encoding
  // from ending the completion.
  std::vector<std::string> want = {
      "$encoding = [Console]::OutputEncoding",
      "try {",
      "try { [Console]::OutputEncoding = [Text.UTF8Encoding]::new($false) } catch { }",
      call,
      "} finally {",
      "try { [Console]::OutputEncoding = $encoding } catch { }",
  };
  EXPECT_EQ(trimmedLines(std::string_view(script).substr(from, to - from)), want);
}

}  // namespace
}  // namespace zel::cli
