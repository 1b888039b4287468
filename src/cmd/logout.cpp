// The logout command: deletes the stored API key.
#include "cmd/commands.hpp"
#include "config/config.hpp"

namespace zel::cmd {

void addLogoutCmd(Tree& tree) {
  tree.rootCmd.Add({
      .use = "logout",
      .summary = "清除本地登录态",
      .run = [&tree](const std::vector<std::string>&) { return runLogout(tree.io); },
  });
}

// Never contacts the service, and leaves ZEL_API_KEY alone.
Result<> runLogout(const cli::Io& io) {
  ZEL_TRY(config::Clear());
  io.out("已退出（如果之前未登录则无效果）\n");
  return {};
}

}  // namespace zel::cmd
