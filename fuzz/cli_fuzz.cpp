// Fuzz target for the command-line framework: the input is an argument list
// (arguments separated by NUL bytes) run against a small command tree with
// every kind of flag; searching, flag parsing, help, usage, suggestions and
// completion (the hidden request included) run without a crash, and every
// failure has a text.
// Built and run by scripts/fuzz.sh; sample argument lists in fuzz/corpus/cli/.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/tree.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  while (!rest.empty() && args.size() < 64) {
    size_t end = rest.find('\0');
    args.emplace_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  zel::cli::testing::Tree tree;
  auto done = tree.run(args);
  if (!done && done.error().Text().empty()) std::abort();
  return 0;
}
