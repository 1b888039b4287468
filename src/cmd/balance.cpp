// The balance command: the balance of the account that the API key belongs to.
#include "cmd/commands.hpp"

namespace zel::cmd {

namespace {
bool jsonOutput = false;
}  // namespace

void addBalanceCmd(cli::Command& root) {
  root.Add({
      .use = "balance",
      .summary = "查询当前账户余额（零扣费）",
      .flags = {cli::BoolFlag("json", 0, &jsonOutput, false, "输出完整 JSON")},
      .run = [](const std::vector<std::string>&) { return runBalance(); },
  });
}

Result<> runBalance() { return Fail("not implemented"); }

}  // namespace zel::cmd
