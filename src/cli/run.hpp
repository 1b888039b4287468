// One run of a command tree: search, flags, help, version, handler.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.hpp"
#include "platform/platform.hpp"

namespace zel::cli {

// What a run sees of the world: where it writes, the environment it reads
// (the API key, proxies, completion settings) and the clock it waits on. The
// platform's in a real run; a test passes its own, so that a handler runs in
// process with the test's environment and without real waiting.
struct Io {
  std::function<void(std::string_view)> out;
  std::function<void(std::string_view)> err;
  // A variable's value, or nullopt when it is unset.
  std::function<std::optional<std::string>(const char* name)> getenv;
  // The monotonic clock, and a wait of at least the given length on it.
  std::function<platform::Clock::time_point()> now;
  std::function<void(std::chrono::nanoseconds)> sleep;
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
