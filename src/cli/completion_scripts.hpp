// The completion scripts for bash, fish, PowerShell and zsh (shell files in
// cli/completion/, compiled in as text) and how to install each.
#pragma once

#include <string>
#include <string_view>

namespace zel::cli {

// The script for `shell`, which asks `program` for candidates with
// `request`; empty for an unknown shell.
std::string CompletionScript(std::string_view shell, std::string_view program,
                             std::string_view request);

// How to install the script, for the shell command's help.
std::string CompletionHelp(std::string_view shell, std::string_view program);

}  // namespace zel::cli
