// The voices command: the voices that the service offers, featured ones marked.
#include <memory>

#include "api/client.hpp"
#include "base/text.hpp"
#include "cmd/commands.hpp"
#include "cmd/root.hpp"
#include "json/json.hpp"

namespace zel::cmd {

void addVoicesCmd(Tree& tree) {
  auto opts = std::make_shared<VoicesOptions>();
  tree.rootCmd.Add({
      .use = "voices",
      .summary = "列出可用音色（精选优先排列，标记 ★）",
      .flags = {cli::BoolFlag("json", 0, &opts->json, false, "输出完整 JSON")},
      .run =
          [opts, &tree](const std::vector<std::string>&) {
            return runVoices(*opts, tree.apiBase, tree.io);
          },
  });
}

// Needs no sign-in: neither ZEL_API_KEY nor the config file is read.
Result<> runVoices(const VoicesOptions& opts, const std::string& apiBase, const cli::Io& io) {
  api::Client client = api::New(apiBase, "", io.getenv);
  if (opts.json) {
    ZEL_TRY_ASSIGN(api::VoicesResponse reply, client.Voices());
    io.out(json::EncodeIndent(reply) + "\n");
    return {};
  }
  // In the service's order, as it sends them, written in blocks of about 64 KiB so
  // that a long list costs neither a copy of itself nor a write per voice. Its
  // text is shown, never obeyed.
  constexpr std::size_t kBlock = 64 * 1024;
  std::string block;
  block.reserve(kBlock + 256);
  ZEL_TRY_ASSIGN(std::int64_t total, client.EachVoice([&](const api::Voice& v) -> Result<> {
    block += v.Featured ? "★ " : "  ";
    block += EscapeControls(v.ID);
    if (!v.DisplayName.empty() && v.DisplayName != v.ID) {
      block += " (";
      block += EscapeControls(v.DisplayName);
      block += ')';
    }
    block += '\n';
    if (block.size() >= kBlock) {
      io.out(block);
      block.clear();
    }
    return {};
  }));
  io.out(block);
  io.err("\n共 " + std::to_string(total) + " 个音色（前面带 ★ 是精选，推荐优先用）\n");
  return {};
}

}  // namespace zel::cmd
