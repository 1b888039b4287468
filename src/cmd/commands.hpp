// The command files of zel's tree: each adds its record to the root, and
// declares the handler that its record runs.
#pragma once

#include <string>

#include "base/error.hpp"
#include "cli/command.hpp"

namespace zel::cmd {

void addBalanceCmd(cli::Command& root);
void addLoginCmd(cli::Command& root);
void addLogoutCmd(cli::Command& root);
void addTTSCmd(cli::Command& root);
void addVoicesCmd(cli::Command& root);

Result<> runBalance();
Result<> runLogin();
Result<> runLogout();
Result<> runTTS(const std::string& text);
Result<> runVoices();

}  // namespace zel::cmd
