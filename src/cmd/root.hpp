// zel's command tree: the root command, the base URL of the service, and
// Execute, which runs the tree and is the one place that reports a failure.
#pragma once

#include <string>

#include "cli/command.hpp"
#include "cli/run.hpp"

namespace zel::cmd {

// zel's command tree for one run: the root record with every command under
// it, the --api value (`apiBase`) and where the handlers write. The flags
// point into it and into their commands' options records, so it stays where
// it was built.
class Tree {
 public:
  // Builds the tree in a fixed order; the order of the root's children is
  // the order of "did you mean" suggestions.
  explicit Tree(cli::Io output = cli::Io::Platform());
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;

  // Runs the tree on the arguments after the program name; the failure is
  // returned, not printed.
  Result<> Run(const std::vector<std::string>& args);

  cli::Command rootCmd;
  // The service's base URL for this run: the --api value, or its default.
  std::string apiBase;
  cli::Io io;
};

// Runs zel on the process's arguments. On failure writes "zel: <text>\n" to
// standard error and ends the process with status 1; otherwise returns.
void Execute(int argc, char** argv);

}  // namespace zel::cmd
