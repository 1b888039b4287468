// The voices command: the voices that the service offers, featured ones marked.
#include "cmd/commands.hpp"

namespace zel::cmd {

namespace {
bool jsonOutput = false;
}  // namespace

void addVoicesCmd(cli::Command& root) {
  root.Add({
      .use = "voices",
      .summary = "列出可用音色（精选优先排列，标记 ★）",
      .flags = {cli::BoolFlag("json", 0, &jsonOutput, false, "输出完整 JSON")},
      .run = [](const std::vector<std::string>&) { return runVoices(); },
  });
}

Result<> runVoices() { return Fail("not implemented"); }

}  // namespace zel::cmd
