// Help layout: headings, command list widths, flag columns and defaults.
#include "cli/help.hpp"

#include <algorithm>

#include "base/text.hpp"
#include "cli/quote.hpp"

namespace zel::cli {

namespace {

// Renders help from command records into strings and writes nothing out itself. HelpText sets the
// description above UsageBlock, which collects the page as a list of lines, taking the usage
// pattern from UsageLine and the flag tables from FlagBlock. FlagBlock builds each flag's left
// part twice, once to measure the column and once to print it. Help flags appear only if they were
// attached to the command beforehand.
std::string leftPart(const Flag& flag) {
  // Both forms put "--" at offset 6, so long names line up with or without a shorthand.
  std::string left = flag.shorthand != 0 ? std::string("  -") + flag.shorthand + ", --" + flag.name
                                         : "      --" + flag.name;
  switch (flag.Kind()) {
    case FlagKind::kText:
    case FlagKind::kTexts:
      left += " string";
      break;
    case FlagKind::kFloat:
      left += " float";
      break;
    case FlagKind::kInt:
      left += " int";
      break;
    case FlagKind::kBool:
      break;
  }
  return left;
}

}  // namespace

std::string UsageLine(const Command& command) {
  std::string line =
      command.parent == nullptr ? command.use : command.parent->Path() + " " + command.use;
  bool hasFlags = !command.OwnFlags().empty() || !command.InheritedFlags().empty();
  if (hasFlags && !command.disableFlagsInUseLine && line.find("[flags]") == std::string::npos)
    line += " [flags]";
  return line;
}

std::string FlagBlock(std::vector<const Flag*> flags) {
  std::ranges::sort(flags, {}, &Flag::name);
  size_t width = 0;
  for (const Flag* f : flags) width = std::max(width, leftPart(*f).size());
  std::string block;
  for (const Flag* f : flags) {
    if (!block.empty()) block += '\n';
    std::string left = leftPart(*f);
    // The widest left part gets three spaces and shorter ones more: beside "  -o, --out string"
    // (18 bytes), "      --json" (12) gets 18 - 12 + 3 = 9, so both usage texts start at offset
    // 21.
    block += left + std::string(width - left.size() + 3, ' ') + f->usage;
    if (!f->DefaultIsZero())
      block += " (default " +
               (f->Kind() == FlagKind::kText ? Quote(f->defaultText) : f->defaultText) + ")";
  }
  return block;
}

std::string UsageBlock(const Command& command) {
  std::vector<std::string> lines = {"Usage:"};
  if (command.run) lines.push_back("  " + UsageLine(command));
  bool listsCommands = command.HasListedChildren();
  if (listsCommands) {
    lines.push_back("  " + command.Path() + " [command]");
    lines.push_back("");
    lines.push_back("Available Commands:");
    // At least 11, and measured over all children, hidden ones too, so the padding below cannot
    // underflow; "help" gets 11 - 4 + 1 = 8 spaces.
    size_t width = 11;
    for (const auto& child : command.children) width = std::max(width, child->Name().size());
    std::vector<const Command*> shown;
    for (const auto& child : command.children)
      if (child->IsListed() || child->isHelpCommand) shown.push_back(child.get());
    std::ranges::sort(shown, {}, [](const Command* c) { return c->Name(); });
    for (const Command* child : shown) {
      std::string name = child->Name();
      lines.push_back("  " + name + std::string(width - name.size() + 1, ' ') + child->summary);
    }
  }
  if (auto own = command.OwnFlags(); !own.empty()) {
    lines.push_back("");
    lines.push_back("Flags:");
    // The whole block is one entry: FlagBlock leaves off its last line break, and the loop at the
    // end adds it.
    lines.push_back(FlagBlock(own));
  }
  if (auto inherited = command.InheritedFlags(); !inherited.empty()) {
    lines.push_back("");
    lines.push_back("Global Flags:");
    lines.push_back(FlagBlock(inherited));
  }
  if (listsCommands) {
    lines.push_back("");
    lines.push_back("Use \"" + command.Path() +
                    " [command] --help\" for more information about a command.");
  }
  std::string block;
  for (const auto& line : lines) block += line + "\n";
  return block;
}

std::string HelpText(const Command& command) {
  const std::string& text = command.description.empty() ? command.summary : command.description;
  return std::string(TrimRight(text)) + "\n\n" + UsageBlock(command);
}

}  // namespace zel::cli
