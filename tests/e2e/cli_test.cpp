// zel's command line through the real binary: help, version, command search,
// flag errors and the completion commands, byte for byte.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/build_config.hpp"
#include "e2e/support/run.hpp"
#include "support/temp_dir.hpp"

namespace {

using zel::test::RunResult;
using zel::test::RunZel;

// Taken from the build, so the expected texts hold whatever base URL it was made with.
const std::string kBase = zel::kDefaultAPIBase;
const std::string kVersionLine = std::string("zel ") + zel::kVersion + "\n";
const std::string kApiLine =
    "      --api string   Zel API base URL (only override for self-hosted / dev) (default \"" +
    kBase + "\")\n";

// A help page as tests/e2e/golden/help_<name>.txt holds it, with the build's
// base URL (and its host) put in for @API_BASE@ and @API_HOST@.
std::string golden(const std::string& name) {
  std::string path = std::string(ZEL_GOLDEN_DIR) + "/help_" + name + ".txt";
  // A page that cannot be read becomes a text naming its path. The pages are loaded before any
  // test runs, where a gtest assertion could not report it, so the failure appears in the first
  // comparison instead.
  std::string text = zel::test::ReadFile(path).value_or("<cannot read " + path + ">");
  // What follows "://", three characters after the place it is found.
  const std::string host = kBase.substr(kBase.find("://") + 3);
  for (auto [key, value] : {std::pair{"@API_BASE@", kBase}, std::pair{"@API_HOST@", host}}) {
    // The search goes on from the place just replaced, so a value must not contain its own key, or
    // the loop would not end.
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at))
      text.replace(at, std::string_view(key).size(), value);
  }
  return text;
}

// These constants are set in the order they stand in, and golden() uses kBase, so they must stay
// below it.
const std::string kRootHelp = golden("root");
const std::string kTTSHelp = golden("tts");
const std::string kLogoutHelp = golden("logout");
const std::string kCompletionHelp = golden("completion");
// The root's usage block up to its flags, which differ by how help was reached.
const std::string kRootUsage = [] {
  size_t usage = kRootHelp.find("Usage:\n");
  // The search starts at the usage block so that an earlier "Flags:" would not count. 7 is the
  // length of "Flags:\n", so the heading line itself is kept and the flags after it are left out.
  size_t flags = kRootHelp.find("Flags:\n", usage) + 7;
  return kRootHelp.substr(usage, flags - usage);
}();

// One run of zel: its arguments without the program name, and the exact output, error text and
// exit status it must give.
struct Case {
  std::vector<std::string> args;
  std::string wantOut;
  std::string wantErr;
  int wantStatus;
};

std::string describe(const std::vector<std::string>& args) {
  std::string text = "zel";
  // Brackets around each argument make an empty one, or one with spaces, visible: {"tts", ""}
  // reads "zel [tts] []".
  for (const auto& a : args) text += " [" + a + "]";
  return text;
}

void runCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(describe(c.args));
    RunResult r = RunZel({.args = c.args});
    // EXPECT and not ASSERT, so one run shows every difference, and the cases after a failing one
    // still run.
    EXPECT_EQ(r.out, c.wantOut);
    EXPECT_EQ(r.err, c.wantErr);
    EXPECT_EQ(r.status, c.wantStatus);
  }
}

TEST(Help, RootHelpForEveryWayOfAskingAndVersion) {
  // Help wins over the version whichever comes first, and a global flag without a command is still
  // a request for help. All of them succeed and write nothing to standard error.
  runCases({
      {{}, kRootHelp, "", 0},
      {{"-h"}, kRootHelp, "", 0},
      {{"--help"}, kRootHelp, "", 0},
      {{"help"}, kRootHelp, "", 0},
      {{"--api", "http://127.0.0.1:1"}, kRootHelp, "", 0},
      {{"-h", "tts"}, kRootHelp, "", 0},  // tts is taken as the value of -h
      {{"-h", "-v"}, kRootHelp, "", 0},
      {{"-v", "-h"}, kRootHelp, "", 0},
      {{"-v"}, kVersionLine, "", 0},
      {{"--version"}, kVersionLine, "", 0},
  });
}

TEST(Help, EveryCommandsHelpPageIsItsGoldenFile) {
  // Each name is used twice, as the command to run and as the end of its golden file's name.
  for (const char* name : {"tts", "voices", "balance", "login", "logout", "help", "completion"}) {
    SCOPED_TRACE(name);
    RunResult r = RunZel({.args = {name, "--help"}});
    EXPECT_EQ(r.out, golden(name));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
}

TEST(Help, CommandHelpComesBeforeArgumentChecks) {
  // "tts a b" alone fails for its argument count, as the Flags test shows, but with --help it
  // prints the page. Extra words after a help topic are ignored. Reading the flags still comes
  // first, so the unknown --bogus in the last case is an error in spite of -h.
  runCases({
      {{"tts", "--help"}, kTTSHelp, "", 0},
      {{"tts", "-h"}, kTTSHelp, "", 0},
      {{"help", "tts"}, kTTSHelp, "", 0},
      {{"tts", "a", "b", "--help"}, kTTSHelp, "", 0},
      {{"help", "tts", "extra"}, kTTSHelp, "", 0},
      {{"logout", "--help"}, kLogoutHelp, "", 0},
      {{"help", "logout"}, kLogoutHelp, "", 0},
      {{"completion"}, kCompletionHelp, "", 0},
      {{"completion", "nosuchshell"}, kCompletionHelp, "", 0},
      {{"tts", "-h", "--bogus"}, "", "zel: unknown flag: --bogus\n", 1},
  });
}

TEST(Help, UnknownTopicPrintsRootUsageOnStandardError) {
  // The root's flags without -h and -v: help reached this way attaches none.
  std::string rootUsage = kRootUsage + kApiLine + "\n" +
                          "Use \"zel [command] --help\" for more information about a command.\n";
  // An unknown topic still exits with 0, although everything goes to standard error. Each word
  // asked for is quoted on its own.
  runCases({
      {{"help", "foo"}, "", "Unknown help topic [`foo`]\n" + rootUsage, 0},
      {{"help", "foo", "bar"}, "", "Unknown help topic [`foo` `bar`]\n" + rootUsage, 0},
  });
}

TEST(Help, ShellCommandHelp) {
  RunResult bash = RunZel({.args = {"help", "completion", "bash"}});
  EXPECT_EQ(bash.status, 0);
  EXPECT_EQ(bash.err, "");
  // Only parts of the shell pages are checked here, not whole pages as for the commands above.
  EXPECT_TRUE(bash.out.starts_with("Write a bash completion script for zel"));
  EXPECT_NE(bash.out.find("bash-completion"), std::string::npos);
  // The bash command's usage line never gets " [flags]"; the others do.
  EXPECT_NE(bash.out.find("\nUsage:\n  zel completion bash\n\nFlags:\n"
                          "  -h, --help              help for bash\n"
                          "      --no-descriptions   disable completion descriptions\n"),
            std::string::npos)
      << bash.out;
  RunResult zsh = RunZel({.args = {"completion", "zsh", "--help"}});
  EXPECT_NE(zsh.out.find("\nUsage:\n  zel completion zsh [flags]\n"), std::string::npos) << zsh.out;
}

TEST(Search, UnknownCommandsAndSuggestions) {
  // Builds the whole message. Suggestions are lines that start with a tab and end with a line
  // break; with none, the "Did you mean this?" part is left out altogether.
  auto unknown = [](const std::string& word, const std::string& suggestions) {
    std::string text = "zel: unknown command \"" + word + "\" for \"zel\"";
    if (!suggestions.empty()) text += "\n\nDid you mean this?\n" + suggestions;
    return text + "\n";
  };
  // "log" and "comp" are beginnings of the commands offered. "logot" is one letter short of logout
  // and two changes from login, and gets both. "LOGIN" matches without regard to case. "hlep" is
  // also two changes from help, yet help is not offered. In "--api x bogus" the x is the flag's
  // value, so bogus is the command looked up.
  runCases({
      {{"voice"}, "", unknown("voice", "\tvoices\n"), 1},
      {{"log"}, "", unknown("log", "\tlogin\n\tlogout\n"), 1},
      {{"logot"}, "", unknown("logot", "\tlogin\n\tlogout\n"), 1},
      {{"LOGIN"}, "", unknown("LOGIN", "\tlogin\n"), 1},
      {{"hlep"}, "", unknown("hlep", ""), 1},
      {{"你好"}, "", unknown("你好", ""), 1},
      {{"comp"}, "", unknown("comp", "\tcompletion\n"), 1},
      {{"--api", "x", "bogus"}, "", unknown("bogus", ""), 1},
      {{"--json", "voices"}, "", "zel: unknown flag: --json\n", 1},
  });
}

TEST(Flags, FailuresBeforeAnyHandlerRuns) {
  // Each case fails with status 1 and nothing on standard output. -v belongs to the root, so tts
  // does not know it, and for -xq only the first unknown letter is named. "fast" is no number at
  // all, while 1e400 is well formed but too large for a double, so the two get different reasons.
  runCases({
      {{"tts"}, "", "zel: accepts 1 arg(s), received 0\n", 1},
      {{"tts", "a", "b"}, "", "zel: accepts 1 arg(s), received 2\n", 1},
      {{"tts", "--json", "a", "b"}, "", "zel: accepts 1 arg(s), received 2\n", 1},
      {{"tts", "你好", "-v"}, "", "zel: unknown shorthand flag: 'v' in -v\n", 1},
      {{"tts", "你好", "-xq"}, "", "zel: unknown shorthand flag: 'x' in -xq\n", 1},
      {{"tts", "你好", "--voice"}, "", "zel: flag needs an argument: --voice\n", 1},
      {{"tts", "x", "--out"}, "", "zel: flag needs an argument: --out\n", 1},
      {{"tts", "x", "-o"}, "", "zel: flag needs an argument: 'o' in -o\n", 1},
      {{"tts", "你好", "---out"}, "", "zel: bad flag syntax: ---out\n", 1},
      {{"tts", "你好", "--=x"}, "", "zel: bad flag syntax: --=x\n", 1},
      {{"tts", "你好", "--speed", "fast"},
       "",
       "zel: invalid argument \"fast\" for \"--speed\" flag: parsing \"fast\": invalid syntax\n",
       1},
      {{"tts", "你好", "--speed=1e400"},
       "",
       "zel: invalid argument \"1e400\" for \"--speed\" flag: parsing \"1e400\": value out of "
       "range\n",
       1},
      {{"tts", "你好", "--json=maybe"},
       "",
       "zel: invalid argument \"maybe\" for \"--json\" flag: parsing \"maybe\": invalid syntax\n",
       1},
      {{"voices", "--bogus"}, "", "zel: unknown flag: --bogus\n", 1},
      {{"completion", "bash", "x"},
       "",
       "zel: unknown command \"x\" for \"zel completion bash\"\n",
       1},
      {{"__complete"}, "", "zel: requires at least 1 arg(s), only received 0\n", 1},
  });
}

TEST(Messages, AlwaysSayZelWhateverTheFileIsCalled) {
  // The process id in the folder's name keeps test processes running at the same time apart.
  auto dir = std::filesystem::temp_directory_path() / ("zel-e2e-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto renamed = dir / "other-name";
  std::filesystem::create_symlink(zel::test::ZelPath(), renamed);
  RunResult failed = zel::test::Run({.args = {"voice"}, .program = renamed.string()});
  RunResult version = zel::test::Run({.args = {"--version"}, .program = renamed.string()});
  // The folder goes before the checks, so a failed check leaves nothing behind. Removing it
  // deletes the link and not the binary it points to.
  std::filesystem::remove_all(dir);
  EXPECT_TRUE(failed.err.starts_with("zel: unknown command \"voice\" for \"zel\"")) << failed.err;
  EXPECT_EQ(version.out, kVersionLine);
}

TEST(Completion, ScriptsAskForCandidatesWithOrWithoutDescriptions) {
  for (std::string shell : {"bash", "fish", "powershell", "zsh"}) {
    SCOPED_TRACE(shell);
    RunResult with = RunZel({.args = {"completion", shell}});
    RunResult without = RunZel({.args = {"completion", shell, "--no-descriptions"}});
    EXPECT_EQ(with.status, 0);
    EXPECT_EQ(with.err, "");
    EXPECT_NE(with.out.find("__complete"), std::string::npos);
    // "__complete" is also the beginning of "__completeNoDesc", so finding it does not tell the
    // two apart. Only the longer name does, which is why it must be absent in one script and
    // present in the other.
    EXPECT_EQ(with.out.find("__completeNoDesc"), std::string::npos);
    EXPECT_NE(without.out.find("__completeNoDesc"), std::string::npos);
  }
}

TEST(Completion, RequestAnswers) {
  // The last argument is the word being completed, empty when a new one starts. The answer is one
  // candidate a line, a tab before its description, then a colon and the directive's number: 0 is
  // Default, 1 Error and 4 NoFileComp, with the name on standard error. Even an Error answer exits
  // with 0. For --encoding=g the candidate repeats the flag, because the flag and its value are
  // one word.
  runCases({
      {{"__complete", "t"},
       "tts\t把文本合成为 mp3，返回 URL（默认）或下载到本地\n:4\n",
       "Completion ended with directive: NoFileComp\n",
       0},
      {{"__completeNoDesc", "t"}, "tts\n:4\n", "Completion ended with directive: NoFileComp\n", 0},
      {{"__complete", "tts", "--v"},
       "--voice\t音色 ID（省略则用 voices 列表第一个，平台当前推荐）\n:4\n",
       "Completion ended with directive: NoFileComp\n",
       0},
      {{"__complete", "--api", "x", "l"},
       "login\t通过浏览器完成授权，本地保存 API key\nlogout\t清除本地登录态\n:4\n",
       "Completion ended with directive: NoFileComp\n",
       0},
      // Hidden commands are never offered; help completes command names.
      {{"__complete", "_"}, ":4\n", "Completion ended with directive: NoFileComp\n", 0},
      {{"__complete", "help", "completion", "f"},
       "fish\tGenerate the autocompletion script for fish\n:4\n",
       "Completion ended with directive: NoFileComp\n",
       0},
      // The text of tts has nothing to offer; a file name after -o/--out does.
      {{"__complete", "tts", ""}, ":4\n", "Completion ended with directive: NoFileComp\n", 0},
      {{"__complete", "tts", "-o", ""}, ":0\n", "Completion ended with directive: Default\n", 0},
      {{"__complete", "tts", "--out=a"}, ":0\n", "Completion ended with directive: Default\n", 0},
      {{"__complete", "tts", "--encoding", ""},
       "utf-8\nutf-16\ngb18030\nbig5\n:4\n",
       "Completion ended with directive: NoFileComp\n",
       0},
      {{"__complete", "tts", "--encoding=g"},
       "--encoding=gb18030\n:4\n",
       "Completion ended with directive: NoFileComp\n",
       0},
      // No service answers on port 1: nothing is offered and nothing is said.
      {{"__complete", "--api", "http://127.0.0.1:1", "tts", "--voice", ""},
       ":4\n",
       "Completion ended with directive: NoFileComp\n",
       0},
      {{"__complete", "nosuch", ""}, ":1\n", "Completion ended with directive: Error\n", 0},
  });
}

TEST(Completion, DescriptionsCanBeSwitchedOffByEnvironment) {
  // Several spellings of false must work, not just the word itself.
  for (std::string value : {"false", "0", "F"}) {
    SCOPED_TRACE(value);
    auto env = zel::test::BaseEnv();
    env["ZEL_COMPLETION_DESCRIPTIONS"] = value;
    RunResult r = RunZel({.args = {"__complete", "t"}, .env = env});
    EXPECT_EQ(r.out, "tts\n:4\n");
  }
  // A true value leaves the descriptions on, so it is the value that counts and not merely that
  // the variable is set.
  auto env = zel::test::BaseEnv();
  env["ZEL_COMPLETION_DESCRIPTIONS"] = "true";
  EXPECT_EQ(RunZel({.args = {"__complete", "v"}, .env = env}).out,
            "voices\t列出可用音色（精选优先排列，标记 ★）\n:4\n");
}

}  // namespace
