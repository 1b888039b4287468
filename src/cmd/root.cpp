// The root command, the global --api flag, the tree's start-up order, and
// Execute.
#include "cmd/root.hpp"

#include <chrono>
#include <optional>
#include <utility>

#include "article/article.hpp"
#include "base/build_config.hpp"
#include "cli/run.hpp"
#include "cmd/commands.hpp"
#include "platform/platform.hpp"

namespace zel::cmd {

namespace {

std::string rootDescription() {
  return "Zel CLI — 中文 TTS 服务的命令行入口。\n\n"
         "把文本变成 mp3 URL：\n"
         "  zel tts \"你好，世界\"\n\n"
         "列出可用音色：\n"
         "  zel voices\n\n"
         "查询余额：\n"
         "  zel balance\n\n"
         "首次使用：\n"
         "  zel login    # 打开浏览器完成授权\n"
         "  zel logout   # 清除本地登录态\n\n"
         "更多：" +
         std::string(kDefaultAPIBase) + "/docs/cli";
}

}  // namespace

Tree::Tree(cli::Io output) : io(std::move(output)) {
  rootCmd.use = "zel";
  rootCmd.summary = "Zel 中文 TTS 命令行工具";
  rootCmd.description = rootDescription();
  addBalanceCmd(*this);
  addLoginCmd(*this);
  addLogoutCmd(*this);
  rootCmd.persistentFlags.push_back(
      cli::TextFlag("api", 0, &apiBase, kDefaultAPIBase,
                    "Zel API base URL (only override for self-hosted / dev)"));
  rootCmd.version = kVersion;
  addTTSCmd(*this);
  addVoicesCmd(*this);
}

Result<> Tree::Run(const std::vector<std::string>& args) { return cli::Run(rootCmd, args, io); }

void Execute(int argc, char** argv) {
  platform::Init();
  Tree tree;
  if (platform::StartedFromExplorer()) {
    tree.io.err(
        "This is a command line tool.\n\nYou need to open cmd.exe and run it from there.\n");
    tree.io.sleep(std::chrono::seconds(5));
    platform::Exit(1);
  }
  Result<> ran = tree.Run(platform::Args(argc, argv));
  // A result that did not reach standard output is lost: that fails the run
  // too (but a reader that closed the pipe early has all it wanted).
  if (ran) {
    if (std::optional<Error> lost = platform::OutputError())
      ran = std::unexpected(Wrap("输出失败：", std::move(*lost)));
  }
  if (!ran) {
    if (const article::Stopped* stopped = ran.error().Find<article::Stopped>()) {
      if (!ran.error().Text().empty()) tree.io.err(ran.error().Text() + "\n");
      platform::Exit(stopped->status);
    }
    tree.io.err("zel: " + ran.error().Text() + "\n");
    if (const article::KeptNote* kept = ran.error().Find<article::KeptNote>())
      tree.io.err(kept->note + "\n");
    platform::Exit(1);
  }
}

}  // namespace zel::cmd
