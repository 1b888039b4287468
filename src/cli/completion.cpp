// The completion commands and the candidates offered for a command line.
#include "cli/completion.hpp"

#include <algorithm>
#include <memory>

#include "base/text.hpp"
#include "cli/completion_scripts.hpp"
#include "cli/parse.hpp"
#include "cli/quote.hpp"
#include "cli/values.hpp"

namespace zel::cli {

namespace {

constexpr std::string_view kShells[] = {"bash", "fish", "powershell", "zsh"};

std::string directiveNames(unsigned directive) {
  // Zero has no bit to test, so it is named here; a directive of 6 goes on to give "NoSpace,
  // NoFileComp".
  if (directive == kDirectiveDefault) return "Default";
  std::string names;
  auto add = [&](unsigned bit, std::string_view name) {
    if ((directive & bit) == 0) return;
    if (!names.empty()) names += ", ";
    names += name;
  };
  add(kDirectiveError, "Error");
  add(kDirectiveNoSpace, "NoSpace");
  add(kDirectiveNoFileComp, "NoFileComp");
  return names;
}

// One line of an answer: tabs and line breaks would break the format.
std::string oneLine(std::string_view text) {
  // In the answer a tab separates value from description and a line break ends the candidate, so
  // "a\tb\nc" is reduced to "a b".
  std::string line(text.substr(0, text.find('\n')));
  std::ranges::replace(line, '\t', ' ');
  return line;
}

// Bytes other than ASCII letters and digits turn into underscores: "my-app" gives
// MY_APP_COMPLETION_DESCRIPTIONS.
std::string environmentName(const Command& root) {
  std::string name;
  for (char c : root.Name()) name += IsAlnumASCII(c) ? ToUpperASCII(c) : '_';
  return name + "_COMPLETION_DESCRIPTIONS";
}

// The flag whose value the word after `args` must be: a non-boolean flag
// written last without its value ("--out", "-o", "-jo").
const Flag* pendingFlag(const Command& command, const std::vector<std::string>& args) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") return nullptr;
    if (a.size() < 2 || a[0] != '-') continue;
    const Flag* waiting = nullptr;
    if (a[1] == '-') {
      if (a.find('=') != std::string::npos) continue;
      const Flag* f = command.FindFlag(std::string_view(a).substr(2));
      if (f != nullptr && !f->IsBool()) waiting = f;
    } else {
      for (size_t at = 1; at < a.size();) {
        // Steps by whole characters, so a multi-byte one is looked up entire, matches no shorthand
        // and ends the scan of this word.
        size_t next = at + DecodeRune(a, at).size;
        const Flag* f = command.FindShorthand(std::string_view(a).substr(at, next - at));
        if (f == nullptr || (next < a.size() && a[next] == '=')) break;
        if (!f->IsBool()) {
          // In "-jo", with j boolean and o not, o ends the word and waits for a value; in "-ofile"
          // the rest of the word is already o's value.
          if (next == a.size()) waiting = f;
          break;
        }
        at = next;
      }
    }
    if (waiting != nullptr) {
      // Only a flag in the last word still lacks its value. Otherwise the next word is skipped, so
      // that a value such as "-x" is not read as a flag.
      if (i + 1 == args.size()) return waiting;
      ++i;  // its value
    }
  }
  return nullptr;
}

// Candidates are given as whole words, so prefix puts back what stood before the value: for
// "--speed=1" the completer sees "1" and prefix is "--speed=".
Completions flagValues(const Flag& flag, std::string_view toComplete, std::string_view prefix) {
  if (!flag.complete) return {};
  Completions offered = flag.complete(toComplete);
  Completions answer{.candidates = {}, .directive = offered.directive};
  for (auto& c : offered.candidates)
    if (c.value.starts_with(toComplete))
      answer.candidates.push_back({std::string(prefix) + c.value, c.description});
  return answer;
}

Completions flagNames(const Command& command, std::string_view toComplete) {
  std::vector<const Flag*> flags = command.OwnFlags();
  for (const Flag* f : command.InheritedFlags()) flags.push_back(f);
  // Sorting after the merge mixes own and inherited flags by name. A typed "-" then matches both
  // forms of a flag, "--" only the long one.
  std::ranges::sort(flags, {}, &Flag::name);
  Completions answer;
  for (const Flag* f : flags) {
    std::string longName = "--" + f->name;
    if (longName.starts_with(toComplete)) answer.candidates.push_back({longName, f->usage});
    if (f->shorthand != 0) {
      std::string shortName = std::string("-") + f->shorthand;
      if (shortName.starts_with(toComplete)) answer.candidates.push_back({shortName, f->usage});
    }
  }
  return answer;
}

void addShell(Command& completion, std::string_view shell, const Io& io) {
  // The flag keeps only a raw pointer to this bool; the handler's copy of the shared_ptr keeps it
  // alive after this function returns.
  auto noDescriptions = std::make_shared<bool>(false);
  std::string program = completion.Root().Name();
  Command& command = completion.Add({
      .use = std::string(shell),
      .summary = "Generate the autocompletion script for " + std::string(shell),
      .description = CompletionHelp(shell, program),
      .flags = {BoolFlag("no-descriptions", 0, noDescriptions.get(), false,
                         "disable completion descriptions")},
      .disableFlagsInUseLine = shell == "bash",
  });
  // Set after Add, because Path needs the parent link that Add makes.
  command.validateArgs = NoArgs(command.Path());
  command.run = [noDescriptions, shell, program, io](const std::vector<std::string>&) -> Result<> {
    io.out(CompletionScript(shell, program,
                            *noDescriptions ? kCompleteRequestNoDesc : kCompleteRequest));
    return {};
  };
}

}  // namespace

void AddCompletionCommand(Command& root, const Io& io) {
  // Has no handler of its own and counts as listed through the shell commands added below. The
  // root's use must be set by now, as its name is copied into the texts.
  Command& completion = root.Add({
      .use = "completion",
      .summary = "Generate the autocompletion script for the specified shell",
      .description =
          "Generate the autocompletion script for " + root.Name() +
          " for the specified shell.\n"
          "See each sub-command's help for details on how to use the generated script.\n",
  });
  for (std::string_view shell : kShells) addShell(completion, shell, io);
}

void AddCompletionRequest(Command& root, std::string_view word, const Io& io) {
  if (word != kCompleteRequest && word != kCompleteRequestNoDesc) return;
  if (root.Child(kCompleteRequest) != nullptr) return;
  bool descriptions = word == kCompleteRequest;
  // The variable can only turn descriptions off: when it is unset, unparsable or true, the choice
  // made by the word stands.
  if (auto setting = io.getenv(environmentName(root).c_str()))
    if (auto on = ParseBool(*setting); on && !*on) descriptions = false;
  Command& request = root.Add({
      .use = std::string(kCompleteRequest) + " [command-line]",
      .summary = "Request shell completion choices for the specified command-line",
      .description = std::string(kCompleteRequest) +
                     " is a special command that is used by the shell completion logic\n"
                     "to request completion choices for the specified command-line.",
      .validateArgs = MinimumArgs(1),
      .aliases = {std::string(kCompleteRequestNoDesc)},
      .hidden = true,
      .disableFlagParsing = true,
      .disableFlagsInUseLine = true,
  });
  // Holds root by reference, so root must stay in place for as long as the command can run.
  request.run = [&root, io, descriptions](const std::vector<std::string>& args) -> Result<> {
    Completions answer = Complete(root, args);
    std::string text;
    for (const Candidate& c : answer.candidates) {
      text += oneLine(c.value);
      if (descriptions && !c.description.empty()) text += "\t" + oneLine(c.description);
      text += "\n";
    }
    // The number closes the answer on a line of its own, such as ":4"; the readable names go to
    // the error output, apart from the answer.
    text += ":" + std::to_string(answer.directive) + "\n";
    io.out(text);
    io.err("Completion ended with directive: " + directiveNames(answer.directive) + "\n");
    return {};
  };
}

// No candidates together with the default directive is what asks for file names; flagValues passes
// that directive on unchanged.
FlagCompleter CompleteFileNames() {
  return [](std::string_view) {
    return Completions{.candidates = {}, .directive = kDirectiveDefault};
  };
}

std::vector<Candidate> ChildCandidates(const Command& command, std::string_view toComplete) {
  std::vector<Candidate> candidates;
  for (const auto& child : command.children) {
    // The help command is let through here although IsListed refuses it.
    if (!child->IsListed() && !child->isHelpCommand) continue;
    if (child->Name().starts_with(toComplete))
      candidates.push_back({child->Name(), child->summary});
  }
  return candidates;
}

Completions Complete(Command& root, std::vector<std::string> words) {
  if (words.empty()) return {};
  // The last word is still being typed, so it is set apart before the command search and the flag
  // parsing.
  std::string toComplete = std::move(words.back());
  words.pop_back();

  auto found = FindCommand(root, words);
  if (!found) return {.candidates = {}, .directive = kDirectiveError};
  Command& command = *found->command;
  // Must come before the parse, so that the help flags are known, and before any flag pointer is
  // taken, since it may reallocate the flags vector.
  command.AttachHelpFlags();
  // Bound values now hold what this line says, for the completion hooks.
  std::vector<std::string> positional = ParseFlagsLeniently(command, found->args);
  bool afterDashDash = std::ranges::find(found->args, "--") != found->args.end();

  if (!afterDashDash) {
    // Tested before the leading dashes: after a waiting "--out", even a word starting with "-" is
    // completed as its value.
    if (const Flag* flag = pendingFlag(command, found->args))
      return flagValues(*flag, toComplete, "");
    if (toComplete.starts_with("--")) {
      if (size_t eq = toComplete.find('='); eq != std::string::npos) {
        // For "--speed=1" eq is 7: the five characters from index 2 name the flag, "1" is the
        // value and the first eight characters are the prefix.
        const Flag* flag = command.FindFlag(std::string_view(toComplete).substr(2, eq - 2));
        if (flag == nullptr || flag->IsBool()) return {};
        return flagValues(*flag, std::string_view(toComplete).substr(eq + 1),
                          std::string_view(toComplete).substr(0, eq + 1));
      }
    }
    if (toComplete.starts_with("-")) return flagNames(command, toComplete);
  }

  Completions answer;
  answer.candidates = ChildCandidates(command, toComplete);
  // The completer may offer too much, as the prefix is checked here. Its directive replaces the
  // default one even when none of its candidates remain.
  if (command.completeArgs) {
    Completions more = command.completeArgs(positional, toComplete);
    for (auto& c : more.candidates)
      if (c.value.starts_with(toComplete)) answer.candidates.push_back(std::move(c));
    answer.directive = more.directive;
  }
  return answer;
}

}  // namespace zel::cli
