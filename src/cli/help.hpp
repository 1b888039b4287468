// Help and usage texts rendered from command records.
#pragma once

#include <string>
#include <vector>

#include "cli/command.hpp"

namespace zel::cli {

// The description (or the summary), trailing white space removed, an empty
// line, then the usage block.
std::string HelpText(const Command& command);

// "Usage:" with the usage and command lines, the list of commands, the own
// and inherited flags, and the hint on per-command help; ends in a line break.
std::string UsageBlock(const Command& command);

// The command's usage line: the parent's path, the usage pattern, and
// " [flags]" when it has any flag and the pattern does not already say so.
std::string UsageLine(const Command& command);

// One line per flag, sorted by long name, usage texts in one column; no
// line break after the last line.
std::string FlagBlock(std::vector<const Flag*> flags);

}  // namespace zel::cli
