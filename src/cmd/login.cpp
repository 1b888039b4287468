// The login command: signs in through the browser and stores the API key.
#include <algorithm>
#include <chrono>
#include <string_view>

#include "api/client.hpp"
#include "base/build_config.hpp"
#include "base/text.hpp"
#include "cmd/commands.hpp"
#include "cmd/root.hpp"
#include "config/config.hpp"
#include "platform/platform.hpp"

namespace zel::cmd {

namespace {

// The service's host name: the base URL without its scheme.
std::string serviceHost() {
  std::string_view base = kDefaultAPIBase;
  if (size_t at = base.find("://"); at != std::string_view::npos) base.remove_prefix(at + 3);
  return std::string(base);
}

}  // namespace

void addLoginCmd(Tree& tree) {
  tree.rootCmd.Add({
      .use = "login",
      .summary = "通过浏览器完成授权，本地保存 API key",
      .description = "打开浏览器跳到 " + serviceHost() +
                     " 完成授权，授权通过后 CLI 自动拿到\n"
                     "你账户的 API key 并存到 ~/.zel/config.toml。后续 zel tts / balance 不\n"
                     "再需要每次手动配 key。",
      .run = [&tree](const std::vector<std::string>&) { return runLogin(tree.apiBase, tree.io); },
  });
}

namespace {

// Whatever the service asks for, zel polls at least once a minute and gives
// up after an hour, so that a login can always finish (and a huge value
// cannot overflow the clock arithmetic).
constexpr int64_t kMaxIntervalSeconds = 60;
constexpr int64_t kMaxLifetimeSeconds = 60 * 60;

// The lifetime as the time-out names it: whole minutes ("10 分钟" for the
// usual 600 seconds), else seconds ("90 秒").
std::string lifetimeText(std::chrono::seconds lifetime) {
  const int64_t s = lifetime.count();
  if (s > 0 && s % 60 == 0) return std::to_string(s / 60) + " 分钟";
  return std::to_string(s) + " 秒";
}

// Whether the link is a web link that is safe to hand to the opener: http or
// https in any letter case (so it can never be read as an option), with no
// blank or control character that the opener might split or obey.
bool isWebLink(std::string_view url) {
  if (!HasPrefixFold(url, "http://") && !HasPrefixFold(url, "https://")) return false;
  return std::ranges::none_of(url, [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte <= 0x20 || byte == 0x7F;
  });
}

// Far beyond any real key; every later request carries the key in a header.
constexpr size_t kMaxKeyBytes = 4096;

// Why a key from the service could never work, or "" when it could: stored,
// it would replace a good key and fail every later command, as no header may
// hold a control character.
std::string keyFault(std::string_view key) {
  if (key.size() > kMaxKeyBytes) return "超过 4 KiB";
  bool controls = std::ranges::any_of(key, [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
  return controls ? "含有控制字符" : "";
}

// Opens the URL in the default browser without waiting for it; when that
// cannot or must not be done the user copies the link, which is already on
// the screen.
void openBrowser(const std::string& url, const cli::Io& io) {
  if (!isWebLink(url) || !platform::OpenURL(url))
    io.err("（无法自动打开浏览器，请手动复制上面的链接）\n");
}

}  // namespace

// Ignores any stored key and ZEL_API_KEY: the whole flow runs and its key
// replaces what the config file held.
Result<> runLogin(const std::string& apiBase, const cli::Io& io) {
  // A key the service hands out must never be lost for want of a place to
  // keep it, so that is checked before anything is asked of the service.
  ZEL_TRY(config::CheckSave());

  api::Client client = api::New(apiBase, "", io.getenv);
  Result<api::DeviceFlowResponse> flow = client.StartDeviceFlow();
  if (!flow) return std::unexpected(Wrap("启动授权失败：", std::move(flow.error())));

  // The link and the code are the service's text: shown, never obeyed.
  io.out("\n打开浏览器完成授权：\n  " + EscapeControls(flow->VerificationURIComplete) +
         "\n\n验证码（应该跟浏览器里看到的一致）：\n  " + EscapeControls(flow->UserCode) + "\n\n");
  openBrowser(flow->VerificationURIComplete, io);
  io.out("等待授权…");

  // The deadline is on the monotonic clock, so wall-clock changes don't move
  // it. No wait runs past it, however long an interval the service asks for.
  const std::chrono::seconds lifetime(std::clamp<int64_t>(flow->ExpiresIn, 0, kMaxLifetimeSeconds));
  const std::chrono::seconds interval(
      flow->Interval < 1 ? 5 : std::min<int64_t>(flow->Interval, kMaxIntervalSeconds));
  const auto deadline = io.now() + lifetime;
  for (auto now = io.now(); now < deadline; now = io.now()) {
    io.sleep(std::min<std::chrono::nanoseconds>(interval, deadline - now));
    io.out(".");
    Result<std::string> key = client.PollDeviceToken(flow->DeviceCode);
    if (key) {
      io.out("\n");
      if (key->empty()) return Fail("授权失败：服务没有返回 API key，请重新运行 zel login");
      if (std::string fault = keyFault(*key); !fault.empty())
        return Fail("服务返回的 API key 无效：" + fault);
      ZEL_TRY(config::Config{std::move(*key)}.Save());
      io.out("\n✓ 已登录，API key 保存到 " + config::Path() + "\n");
      return {};
    }
    if (key.error().Find<api::PendingError>() != nullptr) continue;
    io.out("\n");
    return std::unexpected(Wrap("授权失败：", std::move(key.error())));
  }
  io.out("\n");
  return Fail("授权超时（" + lifetimeText(lifetime) + "内未完成），请重新运行 zel login");
}

}  // namespace zel::cmd
