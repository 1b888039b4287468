// The tts command: turns one text into an MP3 and prints its URL, downloads
// it, or prints the whole reply as JSON. A text from a file or standard
// input takes the article path (src/article/).
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "api/client.hpp"
#include "article/article.hpp"
#include "base/build_config.hpp"
#include "base/text.hpp"
#include "cli/completion.hpp"
#include "cmd/commands.hpp"
#include "cmd/root.hpp"
#include "config/config.hpp"
#include "json/json.hpp"
#include "platform/platform.hpp"

namespace zel::cmd {

namespace {

// A download peer that sends fewer than 1024 bytes in this long has stalled: the transfer
// as a whole has no time limit, but it must not hang for ever.
constexpr std::chrono::seconds kDownloadStall{60};

// Read and written a mebibyte at a time: a large MP3 then takes few system calls,
// and memory stays small and flat whatever its size.
constexpr std::size_t kDownloadBuffer = 1 << 20;

// How long shell completion waits for the voice list before offering nothing.
constexpr std::chrono::seconds kCompletionWait{3};

cli::Flag voiceFlag(std::string* voice, const std::string* apiBase, const cli::Io* io) {
  cli::Flag flag =
      cli::TextFlag("voice", 0, voice, "", "音色 ID（省略则用 voices 列表第一个，平台当前推荐）");
  // Offers the service's voices, asked from the --api of the line being completed.
  flag.complete = [apiBase, io](std::string_view) {
    cli::Completions offer;
    http::Limits limits;
    limits.total = limits.connect = kCompletionWait;
    api::Client client = api::New(*apiBase, "", io->getenv, limits);
    Result<api::VoicesResponse> list = client.Voices();
    if (!list || !list->Voices) return offer;
    // The service's text: control characters would break the one-candidate-
    // a-line answer, or reach the terminal.
    for (const api::Voice& v : *list->Voices)
      offer.candidates.push_back(
          {EscapeControls(v.ID), v.DisplayName == v.ID ? "" : EscapeControls(v.DisplayName)});
    return offer;
  };
  return flag;
}

Result<> runTTSCommand(const std::vector<std::string>& args, const TTSOptions& opts,
                       const std::string& apiBase, const cli::Io& io);

// The encodings a text file may be forced into, offered by name.
cli::Flag encodingFlag(std::string* encoding) {
  cli::Flag flag = cli::TextFlag("encoding", 0, encoding, "",
                                 "长文的编码：utf-8、utf-16、gb18030 或 big5（默认自动识别）");
  flag.complete = [](std::string_view) {
    cli::Completions offer;
    for (const char* name : {"utf-8", "utf-16", "gb18030", "big5"})
      offer.candidates.push_back({name, ""});
    return offer;
  };
  return flag;
}

// A flag whose value is one of a few words, offered by name.
cli::Flag choiceFlag(cli::Flag flag, std::vector<const char*> words) {
  flag.complete = [words = std::move(words)](std::string_view) {
    cli::Completions offer;
    for (const char* word : words) offer.candidates.push_back({word, ""});
    return offer;
  };
  return flag;
}

cli::Flag fileNameFlag(cli::Flag flag) {
  flag.complete = cli::CompleteFileNames();
  return flag;
}

// The positional words are checked by the handler, which may read the text
// from standard input instead: none, or one text, or "-" for standard input.
Result<> checkArgs(const TTSOptions& opts, const std::vector<std::string>& args) {
  if (!opts.file.empty() && !args.empty()) return Fail("不能同时给出文本参数和 --file");
  if (args.size() > 1) return cli::ExactArgs(1)(args);
  return {};
}

}  // namespace

void addTTSCmd(Tree& tree) {
  auto opts = std::make_shared<TTSOptions>();
  tree.rootCmd.Add({
      .use = "tts <text>",
      .summary = "把文本合成为 mp3，返回 URL（默认）或下载到本地",
      .description =
          "把一段中文（或中英混合）文本合成为 mp3，默认输出可播 URL 到 stdout。\n"
          "\n"
          "示例：\n"
          "  zel tts \"你好，世界\"                       # 打印 URL（用平台推荐音色）\n"
          "  zel tts \"你好\" --voice 云楚灵              # 指定音色\n"
          "  zel tts \"你好\" --speed 1.25                # 加快到 1.25 倍速\n"
          "  zel tts \"你好\" -o hello.mp3                # 下载到文件\n"
          "  zel tts \"你好\" --json                       # 完整 JSON 响应\n"
          "  zel tts -f 文章.txt -o 文章.mp3 --subs 文章.srt # 长文：分段合成为一个 mp3，带字幕\n"
          "  cat 文章.txt | zel tts --dry-run            # 从标准输入读，只看分段计划",
      .flags =
          {
              voiceFlag(&opts->voice, &tree.apiBase, &tree.io),
              cli::FloatFlag("speed", 0, &opts->speed, 1, "语速倍数 0.5-2.0（1 为原速）"),
              fileNameFlag(cli::TextFlag("out", 'o', &opts->out, "", "下载 mp3 到本地文件")),
              cli::BoolFlag("json", 0, &opts->json, false, "输出完整 JSON"),
              fileNameFlag(cli::TextFlag("file", 'f', &opts->file, "",
                                         "从文件读入整篇文本（- 为标准输入），分段合成")),
              cli::IntFlag("max-chars", 0, &opts->maxChars, 500, "长文每段最多的字数（1-2000）"),
              cli::IntFlag("jobs", 0, &opts->jobs, 4, "长文同时合成的段数（1-16）"),
              cli::IntFlag("retries", 0, &opts->retries, 3,
                           "服务繁忙或连不上时的重试次数（0 为不重试）"),
              fileNameFlag(cli::TextsFlag(
                  "subs", 0, &opts->subs,
                  "同时写字幕文件：.srt、.vtt 或 .lrc（需要 -o；可给多次，每种格式一个）")),
              cli::BoolFlag("dry-run", 0, &opts->dryRun, false, "只打印长文的分段计划，不发送"),
              cli::FloatFlag("pause-paragraph", 0, &opts->pauseParagraph, 0.7,
                             "长文段落之间至少停顿的秒数（0-10；标题后加倍）"),
              cli::IntFlag("cue-chars", 0, &opts->cueChars, 24, "每条字幕最多的字数（8-100）"),
              encodingFlag(&opts->encoding),
              cli::BoolFlag("no-cache", 0, &opts->noCache, false,
                            "长文不读也不写已合成段的缓存（中断后重跑会重新付费）"),
              choiceFlag(cli::TextFlag("format", 0, &opts->format, "",
                                       "长文的格式：text、markdown 或 epub（默认按扩展名）"),
                         {"text", "markdown", "epub"}),
              cli::TextFlag("chapter-pattern", 0, &opts->chapterPattern, "",
                            "纯文本里章节标题行的正则表达式（none 为不分章）"),
              choiceFlag(cli::TextFlag("urls", 0, &opts->urls, "skip",
                                       "长文里的网址和邮箱：skip 不读，read 照读"),
                         {"skip", "read"}),
              choiceFlag(cli::TextFlag("code", 0, &opts->code, "skip",
                                       "Markdown 的代码块：skip 不读，read 照读"),
                         {"skip", "read"}),
              fileNameFlag(cli::TextFlag("lexicon", 0, &opts->lexicon, "",
                                         "发音表文件（每行 原文=读法；默认 ~/.zel/lexicon.txt）")),
              cli::TextFlag("title", 0, &opts->title, "", "mp3 标签的标题（默认为书名）"),
              cli::TextFlag("artist", 0, &opts->artist, "", "mp3 标签的作者"),
              cli::TextFlag("album", 0, &opts->album, "", "mp3 标签的专辑（默认为标题）"),
              cli::IntFlag("track", 0, &opts->track, 0, "mp3 标签的音轨号"),
              fileNameFlag(cli::TextFlag("cover", 0, &opts->cover, "",
                                         "mp3 标签的封面图片：JPEG 或 PNG，最大 8 MiB")),
              choiceFlag(cli::TextFlag("split", 0, &opts->split, "",
                                       "chapters：每章一个 mp3，写入 -o 指定的文件夹，附播放列表"),
                         {"chapters"}),
          },
      .validateArgs =
          [opts](const std::vector<std::string>& args) { return checkArgs(*opts, args); },
      .run =
          [opts, &tree](const std::vector<std::string>& args) {
            return runTTSCommand(args, *opts, tree.apiBase, tree.io);
          },
  });
}

namespace {

// Fetches the MP3 at `url` into `sink` and returns the bytes written, with
// the proxy settings of `env`. The body is streamed a block at a time, never
// held whole. The API key never goes to the download host.
Result<int64_t> download(const std::string& url, const http::EnvLookup& env,
                         const std::function<Result<>(std::string_view)>& sink) {
  http::Limits limits;
  limits.total = std::nullopt;
  limits.stall = kDownloadStall;
  limits.receiveBuffer = kDownloadBuffer;
  http::Client http(limits, env, api::UserAgent());
  http::Request request;
  request.url = url;
  int64_t written = 0;
  std::string pending;
  pending.reserve(kDownloadBuffer + 64 * 1024);
  auto flush = [&]() -> Result<> {
    if (pending.empty()) return {};
    Result<> wrote = sink(pending);
    if (wrote) written += static_cast<int64_t>(pending.size());
    pending.clear();
    return wrote;
  };
  ZEL_TRY(http.Stream(
      request,
      [&](int status, const http::Headers&) -> Result<> {
        if (status != 200) return Fail("HTTP " + std::to_string(status));
        return {};
      },
      [&](std::string_view chunk) -> Result<> {
        // The backend hands over small chunks; they are written a block at a time.
        pending.append(chunk);
        return pending.size() >= kDownloadBuffer ? flush() : Result<>{};
      }));
  ZEL_TRY(flush());
  return written;
}

// The article's bytes (one more than the longest taken, when there are
// more): from --file, or from standard input for "-" or, with no text given,
// when standard input is a pipe or a file that holds something. Otherwise
// the count of texts is wrong, as it always was.
Result<std::string> readArticle(const std::vector<std::string>& args, const TTSOptions& opts) {
  auto countError = [&] { return cli::ExactArgs(1)(args).error(); };
  Result<std::string> bytes;
  if (!opts.file.empty() && opts.file != "-") {
    bytes = platform::ReadInput(opts.file, article::kMaxArticleBytes + 1);
  } else if (!opts.file.empty() || !args.empty()) {
    bytes = platform::ReadStdin(article::kMaxArticleBytes + 1);
  } else {
    platform::InputKind kind = platform::StdinKind();
    if (kind != platform::InputKind::kPipe && kind != platform::InputKind::kFile)
      return std::unexpected(countError());
    bytes = platform::ReadStdin(article::kMaxArticleBytes + 1);
    if (bytes && bytes->empty()) return std::unexpected(countError());
  }
  if (!bytes) return std::unexpected(Wrap("读取文本失败：", std::move(bytes.error())));
  return bytes;
}

// The article's share of the flags.
article::JobOptions articleJob(const TTSOptions& opts, const std::string& input = "") {
  return {.voice = opts.voice,
          .speed = opts.speed,
          .input = input,
          .out = opts.out,
          .json = opts.json,
          .maxChars = opts.maxChars,
          .jobs = opts.jobs,
          .retries = opts.retries,
          .subs = opts.subs,
          .dryRun = opts.dryRun,
          .encoding = opts.encoding,
          .pauseParagraph = opts.pauseParagraph,
          .cueChars = opts.cueChars,
          .noCache = opts.noCache,
          .format = opts.format,
          .chapterPattern = opts.chapterPattern,
          .urls = opts.urls,
          .code = opts.code,
          .lexicon = opts.lexicon,
          .title = opts.title,
          .artist = opts.artist,
          .album = opts.album,
          .track = opts.track,
          .cover = opts.cover,
          .encoder = std::string("zel ") + kVersion,
          .split = opts.split};
}

Result<> runTTSCommand(const std::vector<std::string>& args, const TTSOptions& opts,
                       const std::string& apiBase, const cli::Io& io) {
  bool fromInput = !opts.file.empty() || args.empty() || args[0] == "-";
  if (!fromInput) {
    // A text on the command line is one request, unless the article's own
    // outputs were asked for.
    if (!opts.dryRun && opts.subs.empty()) {
      // The article's flags are checked as they are with a file.
      ZEL_TRY(article::CheckOptions(articleJob(opts)));
      return runTTS(args[0], opts, apiBase, io);
    }
    return article::RunJob(args[0], articleJob(opts), apiBase, io);
  }
  ZEL_TRY_ASSIGN(std::string bytes, readArticle(args, opts));
  return article::RunJob(std::move(bytes), articleJob(opts, opts.file.empty() ? "-" : opts.file),
                         apiBase, io);
}

}  // namespace

Result<> runTTS(const std::string& text, const TTSOptions& opts, const std::string& apiBase,
                const cli::Io& io) {
  // NaN fails both comparisons.
  if (!(opts.speed >= 0.5 && opts.speed <= 2.0)) return Fail("--speed 必须在 0.5-2.0 之间");
  // The service would replace bad bytes and charge for the result.
  if (!IsValidUTF8(text)) return Fail("文本必须是 UTF-8 编码，请检查终端或文件的编码");

  ZEL_TRY_ASSIGN(std::string key, config::ResolveAPIKey(io.getenv));

  // Made before the synthesis is paid for, so a result that could not be
  // saved is never asked for. Dropped unused, it leaves nothing behind.
  std::optional<platform::AtomicFile> file;
  if (!opts.out.empty() && opts.out != "-") {
    Result<platform::AtomicFile> opened =
        platform::AtomicFile::Create(opts.out, platform::Access::kShared);
    if (!opened) return std::unexpected(Wrap("下载失败：", std::move(opened.error())));
    file.emplace(std::move(*opened));
  }
  api::Client client = api::New(apiBase, std::move(key), io.getenv);

  io.err("合成中…");
  Result<api::TTSResponse> replied = client.TTS(text, opts.voice, opts.speed);
  io.err("\r           \r");
  ZEL_TRY_ASSIGN(api::TTSResponse reply, std::move(replied));

  // With --json, a file asked for is downloaded too: it has been paid for.
  if (opts.json && !file) {
    io.out(json::EncodeIndent(reply) + "\n");
    return {};
  }
  if (reply.URL.empty()) return Fail("服务的回复里没有音频 URL，请稍后重试");
  if (file) {
    Result<int64_t> bytes =
        download(reply.URL, io.getenv, [&](std::string_view data) { return file->Write(data); });
    if (bytes) {
      if (Result<> done = file->Commit(); !done) bytes = std::unexpected(std::move(done.error()));
    }
    if (!bytes) return std::unexpected(Wrap("下载失败：", std::move(bytes.error())));
    if (opts.json) io.out(json::EncodeIndent(reply) + "\n");
    io.err("saved " + std::to_string(*bytes) + " bytes to " + EscapeControls(opts.out) + "\n");
    return {};
  }
  if (opts.out == "-") {
    Result<int64_t> bytes = download(reply.URL, io.getenv, [&](std::string_view data) -> Result<> {
      io.out(data);
      return {};
    });
    if (!bytes) return std::unexpected(Wrap("下载失败：", std::move(bytes.error())));
    return {};
  }
  io.out(EscapeControls(reply.URL) + "\n");
  return {};
}

}  // namespace zel::cmd
