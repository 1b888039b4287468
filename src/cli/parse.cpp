// Command search and flag syntax.
#include "cli/parse.hpp"

#include "base/text.hpp"
#include "cli/quote.hpp"
#include "cli/suggest.hpp"

namespace zel::cli {

namespace {

// Turns raw arguments into a command and its flag values in two passes. FindCommand walks down the
// tree and only steps over flags, without judging them; ParseFlags or ParseFlagsLeniently then
// checks them against the command that was found. Both go through parse, which hands each flag
// argument to parseLong or parseShorts, and these store values through setFlag. The argument index
// is passed by reference, so that a flag that takes the next argument also moves the loop past it.
constexpr size_t kNone = static_cast<size_t>(-1);

// A two-character short flag: "-" and one character (of any byte length).
bool isSingleShort(std::string_view a) {
  // Compares bytes, not characters: "-" with a three-byte character has size 4 = 1 + 3 and passes,
  // while "-jo" has size 3 against 1 + 1 and fails.
  return a.size() >= 2 && a[0] == '-' && a[1] != '-' && 1 + DecodeRune(a, 1).size == a.size();
}

// The index of the first command word in `args`, or kNone.
size_t firstCommandWord(const Command& command, const std::vector<std::string>& args) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") return kNone;
    bool carriesValue;
    if (a.starts_with("--") && a.find('=') == std::string::npos) {
      const Flag* f = command.FindFlag(std::string_view(a).substr(2));
      // An unknown flag may belong to a command further down, so it is assumed to take a value;
      // otherwise that value would be mistaken for a command word.
      carriesValue = f == nullptr || !f->IsBool();
    } else if (isSingleShort(a)) {
      const Flag* f = command.FindShorthand(std::string_view(a).substr(1));
      carriesValue = f == nullptr || !f->IsBool();
    } else if (a.empty() || a[0] == '-') {
      // These never take the next argument here: an empty argument, a lone "-", "--name=value",
      // and short runs such as "-ofile".
      continue;
    } else {
      return i;
    }
    if (carriesValue) {
      // With at most one argument left, that one is the flag's value, so no command word can
      // follow: "--out x" ends the search.
      if (args.size() - i - 1 <= 1) return kNone;
      ++i;
    }
  }
  return kNone;
}

Result<> setFlag(const Flag& flag, std::string_view value) {
  auto set = flag.Set(value);
  if (!set)
    return Fail("invalid argument " + Quote(value) + " for " + Quote(flag.DisplayName()) +
                " flag: " + set.error().Text());
  return {};
}

// "--name", "--name=value" or "--name value"; `i` moves past a taken value.
Result<> parseLong(const Command& command, const std::vector<std::string>& args, size_t& i) {
  const std::string& a = args[i];
  if (a.size() >= 3 && (a[2] == '-' || a[2] == '=')) return Fail("bad flag syntax: " + a);
  std::string_view body = std::string_view(a).substr(2);
  size_t eq = body.find('=');
  std::string_view name = body.substr(0, eq);
  const Flag* flag = command.FindFlag(name);
  if (flag == nullptr) return Fail("unknown flag: --" + std::string(name));
  // Tested before the boolean case, so "--json=false" works; "--name=" sets an empty value.
  if (eq != std::string_view::npos) return setFlag(*flag, body.substr(eq + 1));
  // A boolean flag never takes the next argument: in "--json false" the word "false" stays
  // positional.
  if (flag->IsBool()) return setFlag(*flag, "true");
  // The next argument is taken whatever it looks like, even "--" or another flag.
  if (i + 1 < args.size()) return setFlag(*flag, args[++i]);
  return Fail("flag needs an argument: " + a);
}

// A run of short flags such as "-jo", "-ofile", "-o=file" or "-o file".
Result<> parseShorts(const Command& command, const std::vector<std::string>& args, size_t& i) {
  const std::string& a = args[i];
  size_t at = 1;
  while (at < a.size()) {
    size_t next = at + DecodeRune(a, at).size;
    std::string character = a.substr(at, next - at);
    std::string rest = a.substr(at);
    const Flag* flag = command.FindShorthand(character);
    if (flag == nullptr)
      return Fail("unknown shorthand flag: " + QuoteChar(character) + " in -" + rest);
    // "=" right after the character ends the run and is dropped from the value, for boolean flags
    // too: "-j=false" passes "false".
    if (next < a.size() && a[next] == '=')
      return setFlag(*flag, std::string_view(a).substr(next + 1));
    // Only boolean flags let the run go on. In "-jo file" with a boolean j, j is set to true, then
    // o ends the argument and takes "file".
    if (flag->IsBool()) {
      ZEL_TRY(setFlag(*flag, "true"));
      at = next;
      continue;
    }
    if (next < a.size()) return setFlag(*flag, std::string_view(a).substr(next));
    if (i + 1 < args.size()) return setFlag(*flag, args[++i]);
    return Fail("flag needs an argument: " + QuoteChar(character) + " in -" + rest);
  }
  return {};
}

// Flags and positional arguments may be mixed in any order. When lenient, no path returns an
// error: a failing argument is dropped rather than kept as positional, but flags set earlier in
// the same short run stay set.
Result<std::vector<std::string>> parse(const Command& command, const std::vector<std::string>& args,
                                       bool lenient) {
  std::vector<std::string> positional;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") {
      positional.insert(positional.end(), args.begin() + static_cast<ptrdiff_t>(i) + 1, args.end());
      break;
    }
    // An empty argument and a lone "-" count as positional.
    if (a.size() < 2 || a[0] != '-') {
      positional.push_back(a);
      continue;
    }
    auto parsed = a[1] == '-' ? parseLong(command, args, i) : parseShorts(command, args, i);
    if (!parsed && !lenient) return std::unexpected(parsed.error());
  }
  return positional;
}

}  // namespace

Result<Found> FindCommand(Command& root, std::vector<std::string> args,
                          const BeforeLookup& beforeLookup) {
  Command* current = &root;
  while (true) {
    size_t i = firstCommandWord(*current, args);
    if (i == kNone) break;
    // Must come before the Child call, since the hook may add the very child that the word names.
    if (beforeLookup) beforeLookup(*current, args[i]);
    Command* child = current->Child(args[i]);
    if (child == nullptr) {
      // A root without children falls through instead, and the word stays as a positional
      // argument.
      if (current == &root && !root.children.empty())
        return Fail("unknown command " + Quote(args[i]) + " for " + Quote(root.Path()) +
                    SuggestionBlock(root, args[i]));
      break;
    }
    // Only the command word goes; flags before it stay for the parser. With a boolean json,
    // "--json tts hi" becomes "--json hi", and the next round looks for "hi" below tts.
    args.erase(args.begin() + static_cast<ptrdiff_t>(i));
    current = child;
  }
  return Found{current, std::move(args)};
}

Result<std::vector<std::string>> ParseFlags(const Command& command,
                                            const std::vector<std::string>& args) {
  return parse(command, args, false);
}

std::vector<std::string> ParseFlagsLeniently(const Command& command,
                                             const std::vector<std::string>& args) {
  // Dereferencing without a check holds only because a lenient parse never returns an error.
  return *parse(command, args, true);
}

}  // namespace zel::cli
