// zel's command tree: the root command, the base URL of the service, and
// Execute, which runs the tree and is the one place that reports a failure.
#pragma once

#include <string>

#include "cli/command.hpp"

namespace zel::cmd {

// The root of the tree; the command files add their records to it.
extern cli::Command rootCmd;

// The service's base URL for this run: the --api value, or its default.
extern std::string apiBase;

// Builds zel's tree under rootCmd, once per process. Execute calls it; so
// does the man page generator, which renders the same records.
void BuildTree();

// Runs zel on the process's arguments. On failure writes "zel: <text>\n" to
// standard error and ends the process with status 1; otherwise returns.
void Execute(int argc, char** argv);

}  // namespace zel::cmd
