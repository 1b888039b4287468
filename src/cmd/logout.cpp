// The logout command: deletes the stored API key.
#include "cmd/commands.hpp"
#include "config/config.hpp"
#include "platform/platform.hpp"

namespace zel::cmd {

void addLogoutCmd(cli::Command& root) {
  root.Add({
      .use = "logout",
      .summary = "清除本地登录态",
      .run = [](const std::vector<std::string>&) { return runLogout(); },
  });
}

// Never contacts the service, and leaves ZEL_API_KEY alone.
Result<> runLogout() {
  if (Result<> cleared = config::Clear(); !cleared) return cleared;
  platform::WriteOut("已退出（如果之前未登录则无效果）\n");
  return {};
}

}  // namespace zel::cmd
