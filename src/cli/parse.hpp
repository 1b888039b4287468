// Finding the command that a command line names, and parsing its flags.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.hpp"

namespace zel::cli {

struct Found {
  Command* command = nullptr;
  std::vector<std::string> args;  // the arguments less the command words
};

// Called with the current command and a command word before the word is
// looked up among its children, so that a command that exists only when
// reached can be added just in time.
using BeforeLookup = std::function<void(Command& current, std::string_view word)>;

// Walks down from `root` by command words. Flags are skipped on the way: a
// long flag without "=" or a two-character short flag that is not a boolean
// flag of the current command is taken to carry the next argument. A word at
// the root that names no child fails with "unknown command %q for %q" and
// the suggestions; below the root, words that are left are positional.
Result<Found> FindCommand(Command& root, std::vector<std::string> args,
                          const BeforeLookup& beforeLookup = {});

// Parses `args` as the flags of `command` into their bound values and
// returns the positional arguments. Stops at the first error.
Result<std::vector<std::string>> ParseFlags(const Command& command,
                                            const std::vector<std::string>& args);

// As ParseFlags, but an argument that fails is passed over and parsing goes
// on; for completion, where the line is usually unfinished.
std::vector<std::string> ParseFlagsLeniently(const Command& command,
                                             const std::vector<std::string>& args);

}  // namespace zel::cli
