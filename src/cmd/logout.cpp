// The logout command: deletes the stored API key.
#include "cmd/commands.hpp"

namespace zel::cmd {

void addLogoutCmd(cli::Command& root) {
  root.Add({
      .use = "logout",
      .summary = "清除本地登录态",
      .run = [](const std::vector<std::string>&) { return runLogout(); },
  });
}

Result<> runLogout() { return Fail("not implemented"); }

}  // namespace zel::cmd
