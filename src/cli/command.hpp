// Command and flag records: the tree that the framework walks, and the
// argument validators that commands share.
//
// The framework is written here rather than taken from an argument library:
// its command search, flag syntax, help layout and error texts are fixed to
// the byte, and no library produces exactly them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.hpp"

namespace zel::cli {

// In the order of the types in Flag::bound.
enum class FlagKind { kText, kFloat, kBool, kInt, kTexts };

// One completion candidate; the description may be empty.
struct Candidate {
  std::string value{};
  std::string description{};
};

// Bits of the directive that ends an answer to a completion request. The
// scripts read them; the numbers are part of the contract with the scripts.
enum Directive : unsigned {
  kDirectiveDefault = 0,     // offer the candidates; with none, complete file names
  kDirectiveError = 1,       // offer nothing at all
  kDirectiveNoSpace = 2,     // add no space after the completed word
  kDirectiveNoFileComp = 4,  // never fall back to file names
};

struct Completions {
  std::vector<Candidate> candidates{};
  unsigned directive = kDirectiveNoFileComp;
};

// Offers values for a flag. It runs after the flags of the line being
// completed were parsed (errors ignored), so other bound values, such as a
// base URL, hold what that line says. Candidates not starting with
// `toComplete` are dropped by the caller.
using FlagCompleter = std::function<Completions(std::string_view toComplete)>;

// A flag whose value lives in a variable that its command owns, such as a
// member of the command's options record.
struct Flag {
  std::string name;
  char shorthand = 0;  // 0: none
  std::string usage;
  std::string defaultText;  // the default as help prints it
  std::variant<std::string*, double*, bool*, std::int64_t*, std::vector<std::string>*> bound;
  FlagCompleter complete;

  // Parses `value` by the flag's kind and stores it; the error is the
  // parser's reason alone ("parsing \"x\": invalid syntax").
  Result<> Set(std::string_view value) const;
  FlagKind Kind() const { return static_cast<FlagKind>(bound.index()); }
  bool IsBool() const { return Kind() == FlagKind::kBool; }
  // "-o, --out" or "--speed", as error messages name the flag.
  std::string DisplayName() const;
  // Whether help leaves out the default (empty text, 0, false).
  bool DefaultIsZero() const;
};

// Each factory stores the default in the bound variable at once.
Flag TextFlag(std::string name, char shorthand, std::string* bound, std::string def,
              std::string usage);
Flag FloatFlag(std::string name, char shorthand, double* bound, double def, std::string usage);
Flag BoolFlag(std::string name, char shorthand, bool* bound, bool def, std::string usage);
Flag IntFlag(std::string name, char shorthand, std::int64_t* bound, std::int64_t def,
             std::string usage);
// A text flag that may be given more than once: each value is appended, in
// the order given, to the list, which starts empty. Help shows it as a
// text flag.
Flag TextsFlag(std::string name, char shorthand, std::vector<std::string>* bound,
               std::string usage);

using Handler = std::function<Result<>(const std::vector<std::string>& args)>;
using Validator = std::function<Result<>(const std::vector<std::string>& args)>;
// Offers positional arguments; `args` are the positional words before the
// one being completed.
using ArgsCompleter =
    std::function<Completions(const std::vector<std::string>& args, std::string_view toComplete)>;

// A command record. Fields are public so that trees read as data; parent
// and children are kept by Add.
struct Command {
  std::string use{};                    // "tts <text>": the name, then argument placeholders
  std::string summary{};                // one line for command lists
  std::string description{};            // help text; the summary stands in when empty
  std::vector<Flag> flags{};            // this command's own
  std::vector<Flag> persistentFlags{};  // its own, and inherited by every descendant
  Validator validateArgs{};
  Handler run{};
  ArgsCompleter completeArgs{};
  std::vector<std::string> aliases{};
  std::string version{};  // the root's; a command with a version gets -v/--version
  bool hidden = false;
  bool disableFlagParsing = false;     // positional words are passed on unparsed
  bool disableFlagsInUseLine = false;  // the usage line never ends in " [flags]"
  bool isHelpCommand = false;          // the framework's `help`: listed, never suggested

  // Values of the help and version flags once attached.
  bool helpRequested = false;
  bool versionRequested = false;

  Command* parent = nullptr;
  std::vector<std::unique_ptr<Command>> children{};

  // Appends a child, in order, and returns it where it now lives.
  Command& Add(Command child);

  std::string Name() const;
  std::string Path() const;  // names from the root down, joined by spaces
  Command& Root();
  // The child named or aliased `word`, hidden ones included.
  Command* Child(std::string_view word) const;
  // Shown in command lists and suggestions: not hidden, not a help command
  // of the framework, and it runs something or has a listed child.
  bool IsListed() const;
  bool HasListedChildren() const;

  // The flags this command parses: its own and persistent ones first, then
  // those inherited from its ancestors.
  const Flag* FindFlag(std::string_view name) const;
  const Flag* FindShorthand(std::string_view character) const;
  std::vector<const Flag*> OwnFlags() const;
  std::vector<const Flag*> InheritedFlags() const;

  // Attaches -h/--help ("help for <name>") and, when the command has a
  // version, -v/--version; attaching twice changes nothing.
  void AttachHelpFlags();
};

// "accepts %d arg(s), received %d" unless exactly n positional words.
Validator ExactArgs(int n);
// "requires at least %d arg(s), only received %d".
Validator MinimumArgs(int n);
// "unknown command %q for %q" for the first word; `path` names the command.
Validator NoArgs(std::string path);

}  // namespace zel::cli
