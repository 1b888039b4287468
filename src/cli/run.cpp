// The run of a command tree and the built-in `help` command.
#include "cli/run.hpp"

#include "cli/completion.hpp"
#include "cli/help.hpp"
#include "cli/parse.hpp"
#include "cli/quote.hpp"
#include "platform/platform.hpp"

namespace zel::cli {

namespace {

// Carries a command line from arguments to handler. Run adds the built-in commands, searches the
// tree, attaches the help flags, parses, and then answers with help, the version or the command's
// own handler. The completion request is added through a lookup hook, which Run's search and the
// help command both use. The handlers and hooks hold the root by reference, so it must outlive
// them and stay in place.
void addHelpCommand(Command& root, const Io& io, const BeforeLookup& beforeLookup) {
  Command& help = root.Add({
      .use = "help [command]",
      .summary = "Help about any command",
      .description = "Help provides help for any command in the application.\nSimply type " +
                     root.Name() + " help [path to command] for full details.",
  });
  help.isHelpCommand = true;
  help.run = [&root, io, beforeLookup](const std::vector<std::string>& args) -> Result<> {
    auto found = FindCommand(root, args, beforeLookup);
    if (!found) {
      // An unknown topic is reported here on the error stream, and the run still counts as a
      // success.
      io.err("Unknown help topic " + QuoteWords(args) + "\n");
      io.err(UsageBlock(root));
      return {};
    }
    // Run attached help flags only to the help command itself, so the topic needs its own before
    // its page is rendered.
    found->command->AttachHelpFlags();
    io.out(HelpText(*found->command));
    return {};
  };
  help.completeArgs = [&root](const std::vector<std::string>& args, std::string_view toComplete) {
    Completions answer;
    auto found = FindCommand(root, args);
    if (found) answer.candidates = ChildCandidates(*found->command, toComplete);
    return answer;
  };
}

// The completion request exists only in a run whose search reaches it.
BeforeLookup requestLookup(Command& root, const Io& io) {
  return [&root, io](Command& current, std::string_view word) {
    // Compares addresses, so the request is added only for a word looked up directly below the
    // root.
    if (&current == &root) AddCompletionRequest(root, word, io);
  };
}

}  // namespace

Io Io::Platform() {
  return Io{platform::WriteOut, platform::WriteErr, platform::Getenv, platform::Now,
            platform::Sleep};
}

void AddBuiltinCommands(Command& root, const Io& io) {
  // The check keeps a second run on the same tree from adding the command twice, and leaves a
  // tree's own `help` in place.
  if (root.Child("help") == nullptr) addHelpCommand(root, io, requestLookup(root, io));
  if (root.Child("completion") == nullptr) AddCompletionCommand(root, io);
}

Result<> Run(Command& root, const std::vector<std::string>& args, const Io& io) {
  BeforeLookup beforeLookup = requestLookup(root, io);
  AddBuiltinCommands(root, io);

  ZEL_TRY_ASSIGN(auto found, FindCommand(root, args, beforeLookup));
  Command& command = *found.command;

  // Must come before parsing, so that the parser can find the help flags.
  command.AttachHelpFlags();
  std::vector<std::string> positional = found.args;
  // With flag parsing off, the handler gets every remaining argument as typed, and the help and
  // version checks are skipped.
  if (!command.disableFlagParsing) {
    ZEL_TRY_ASSIGN(auto parsed, ParseFlags(command, found.args));
    positional = std::move(parsed);
    // Help wins over version, and both come before validateArgs, so they work even when required
    // arguments are absent. A flag error has already returned by then.
    if (command.helpRequested) {
      io.out(HelpText(command));
      return {};
    }
    if (!command.version.empty() && command.versionRequested) {
      io.out(command.Name() + " " + command.version + "\n");
      return {};
    }
  }
  if (!command.run) {
    io.out(HelpText(command));
    return {};
  }
  if (command.validateArgs) ZEL_TRY(command.validateArgs(positional));
  return command.run(positional);
}

}  // namespace zel::cli
