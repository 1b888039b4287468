// The tts command: turns one text into an MP3 and prints its URL, downloads
// it, or prints the whole reply as JSON.
#include "cli/completion.hpp"
#include "cmd/commands.hpp"

namespace zel::cmd {

namespace {

std::string voice;
double speed = 1;
std::string out;
bool jsonOutput = false;

cli::Flag outFlag() {
  cli::Flag flag = cli::TextFlag("out", 'o', &out, "", "下载 mp3 到本地文件");
  flag.complete = cli::CompleteFileNames();
  return flag;
}

}  // namespace

void addTTSCmd(cli::Command& root) {
  root.Add({
      .use = "tts <text>",
      .summary = "把文本合成为 mp3，返回 URL（默认）或下载到本地",
      .description = "把一段中文（或中英混合）文本合成为 mp3，默认输出可播 URL 到 stdout。\n"
                     "\n"
                     "示例：\n"
                     "  zel tts \"你好，世界\"                       # 打印 URL（用平台推荐音色）\n"
                     "  zel tts \"你好\" --voice 云楚灵              # 指定音色\n"
                     "  zel tts \"你好\" --speed 1.25                # 加快到 1.25 倍速\n"
                     "  zel tts \"你好\" -o hello.mp3                # 下载到文件\n"
                     "  zel tts \"你好\" --json                       # 完整 JSON 响应",
      .flags =
          {
              cli::TextFlag("voice", 0, &voice, "",
                            "音色 ID（省略则用 voices 列表第一个，平台当前推荐）"),
              cli::FloatFlag("speed", 0, &speed, 1, "语速倍数 0.5-2.0（1 为原速）"),
              outFlag(),
              cli::BoolFlag("json", 0, &jsonOutput, false, "输出完整 JSON"),
          },
      .validateArgs = cli::ExactArgs(1),
      .run = [](const std::vector<std::string>& args) { return runTTS(args.at(0)); },
  });
}

Result<> runTTS(const std::string& /*text*/) { return Fail("not implemented"); }

}  // namespace zel::cmd
