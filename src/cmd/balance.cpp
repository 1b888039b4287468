// The balance command: the balance of the account that the API key belongs to.
#include <memory>

#include "api/client.hpp"
#include "base/text.hpp"
#include "cmd/commands.hpp"
#include "cmd/root.hpp"
#include "config/config.hpp"
#include "json/json.hpp"

namespace zel::cmd {

// Registers the balance subcommand and runs it: the parsed flag reaches the handler through a
// shared options record, and the handler resolves the key, queries the service and prints JSON or
// two lines of text.
void addBalanceCmd(Tree& tree) {
  // The flag keeps a raw pointer into this record; the copy of the shared pointer captured by the
  // run closure keeps it alive after this function returns.
  auto opts = std::make_shared<BalanceOptions>();
  tree.rootCmd.Add({
      .use = "balance",
      .summary = "查询当前账户余额（零扣费）",
      .flags = {cli::BoolFlag("json", 0, &opts->json, false, "输出完整 JSON")},
      .run =
          [opts, &tree](const std::vector<std::string>&) {
            return runBalance(*opts, tree.apiBase, tree.io);
          },
  });
}

Result<> runBalance(const BalanceOptions& opts, const std::string& apiBase, const cli::Io& io) {
  // Without a key the error returns here, before a client exists.
  ZEL_TRY_ASSIGN(std::string key, config::ResolveAPIKey(io.getenv));
  api::Client client = api::New(apiBase, std::move(key), io.getenv);
  ZEL_TRY_ASSIGN(api::BalanceResponse reply, client.Balance());

  if (opts.json) {
    io.out(json::EncodeIndent(reply) + "\n");
    return {};
  }
  // The service's text is shown, never obeyed.
  io.out("余额：" + std::to_string(reply.Balance) + " " + EscapeControls(reply.Unit) + "\n" +
         "账户：" + EscapeControls(reply.AccountNumber) + " · 应用：" +
         EscapeControls(reply.App.Name) + "\n");
  return {};
}

}  // namespace zel::cmd
