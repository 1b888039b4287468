// One run of a command tree: search, flags, help, version, handler.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.hpp"

namespace zel::cli {

// Where a run writes and what environment it sees; the platform's by default,
// something else in tests.
struct Io {
  std::function<void(std::string_view)> out;
  std::function<void(std::string_view)> err;
  std::function<std::optional<std::string>(const char*)> getenv;
  static Io Platform();
};

// Appends the built-in `help` and `completion` commands to the root unless
// it has them already, so that the tree is the one a run sees.
void AddBuiltinCommands(Command& root, const Io& io = Io::Platform());

// Runs the tree on the arguments (those after the program name). Appends the
// built-in `help` and `completion` commands to the root first (once); adds
// the hidden completion request when the search reaches it. Prints help,
// version or the handler's output through `io`, never an error: a failure
// is returned for the caller to report.
Result<> Run(Command& root, const std::vector<std::string>& args, const Io& io = Io::Platform());

}  // namespace zel::cli
