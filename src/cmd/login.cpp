// The login command: signs in through the browser and stores the API key.
#include <string_view>

#include "base/build_config.hpp"
#include "cmd/commands.hpp"

namespace zel::cmd {

namespace {

// The service's host name: the base URL without its scheme.
std::string serviceHost() {
  std::string_view base = kDefaultAPIBase;
  if (size_t at = base.find("://"); at != std::string_view::npos) base.remove_prefix(at + 3);
  return std::string(base);
}

}  // namespace

void addLoginCmd(cli::Command& root) {
  root.Add({
      .use = "login",
      .summary = "通过浏览器完成授权，本地保存 API key",
      .description = "打开浏览器跳到 " + serviceHost() +
                     " 完成授权，授权通过后 CLI 自动拿到\n"
                     "你账户的 API key 并存到 ~/.zel/config.toml。后续 zel tts / balance 不\n"
                     "再需要每次手动配 key。",
      .run = [](const std::vector<std::string>&) { return runLogin(); },
  });
}

Result<> runLogin() { return Fail("not implemented"); }

}  // namespace zel::cmd
