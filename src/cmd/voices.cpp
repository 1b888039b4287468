// The voices command: the voices that the service offers, featured ones marked.
#include "api/client.hpp"
#include "api/json/json.hpp"
#include "base/text.hpp"
#include "cmd/commands.hpp"
#include "cmd/root.hpp"
#include "platform/platform.hpp"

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

// Needs no sign-in: neither ZEL_API_KEY nor the config file is read.
Result<> runVoices() {
  api::Client client = api::New(apiBase, "");
  Result<api::VoicesResponse> reply = client.Voices();
  if (!reply) return std::unexpected(std::move(reply.error()));

  if (jsonOutput) {
    platform::WriteOut(api::json::EncodeIndent(*reply) + "\n");
    return {};
  }
  // In the service's order, as it sends them; its text is shown, never obeyed.
  std::string list;
  for (const api::Voice& v : reply->Voices.value_or(std::vector<api::Voice>{})) {
    list += v.Featured ? "★ " : "  ";
    list += EscapeControls(v.ID);
    if (!v.DisplayName.empty() && v.DisplayName != v.ID)
      list += " (" + EscapeControls(v.DisplayName) + ")";
    list += '\n';
  }
  platform::WriteOut(list);
  platform::WriteErr("\n共 " + std::to_string(reply->Total) +
                     " 个音色（前面带 ★ 是精选，推荐优先用）\n");
  return {};
}

}  // namespace zel::cmd
