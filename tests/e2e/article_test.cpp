// zel tts on whole articles through the real binary: where the text comes
// from, what is refused before anything is paid for, order, the joined MP3
// and its subtitles, retries, resuming, and an interrupted run.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cache/cache.hpp"
#include "e2e/support/frames.hpp"
#include "e2e/support/run.hpp"
#include "e2e/support/texts.hpp"
#include "support/fake_service.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zel::test::Encoded;
using zel::test::FakeService;
using zel::test::Frames;
using zel::test::kFrameBytes;
using zel::test::PiecesAndSilence;
using zel::test::ReadFile;
using zel::test::RunResult;
using zel::test::RunZel;
using zel::test::SentText;
using zel::test::TagSize;
using zel::test::TempDir;
using zel::test::WriteFile;

// The MP3 file without the ID3v2 tag in front that an article's file gets.
std::string audioOf(const std::string& file) { return file.substr(TagSize(file)); }

// The length of the MPEG-1 layer III frame at the start of `bytes`.
size_t firstFrameLength(const std::string& bytes) {
  // The index is the top four bits of the third header byte and padding is bit 1. A layer III
  // frame is 144 * bitrate / rate bytes, rounded down, plus the padding byte: at 128 kbit/s, 144 *
  // 128000 / 44100 gives 417, or 418 padded. The rate is taken as 44100 Hz without reading it from
  // the header, so frames at another rate would be measured wrongly.
  static constexpr int kbps[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
  // Too short for a header gives 0, which a caller can tell from a real frame;
  // JoinsThePiecesIntoOneMP3WithSubtitles asserts on that before it cuts the frame off.
  if (bytes.size() < 4) return 0;
  int bitrate = kbps[(static_cast<unsigned char>(bytes[2]) >> 4) & 0x0F];
  int padding = (static_cast<unsigned char>(bytes[2]) >> 1) & 1;
  return static_cast<size_t>(144 * bitrate * 1000 / 44100 + padding);
}

// A service that synthesizes the pieces it knows, with an ample balance:
// piece n's audio is
// Frames(n + 1, 'a' + n) at CDN/p<n>.mp3. `intercept` may answer an attempt
// instead (by piece and attempt, both counted from 1).
class Speaker {
 public:
  using Intercept = std::function<bool(int piece, int attempt, httplib::Response& res)>;

  // Installs the handlers on both services. The one for synthesis holds `this`, so no synthesis
  // may be requested once a Speaker is gone until another one has been made on the same service.
  // The tests count on a later Handle for a route taking over from the earlier one, both for a
  // second Speaker and for their own /p<n>.mp3.
  Speaker(FakeService& service, FakeService& cdn, std::vector<std::string> texts)
      : texts_(std::move(texts)) {
    // Far more than the articles here cost, so the check of the balance lets every plan through
    // and a test sees only what happens to the pieces. Tests about the balance install their own
    // answer and no Speaker.
    service.Handle("GET", "/api/v1/balance", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"balance":100000,"unit":"字符"})", "application/json");
    });
    for (size_t i = 0; i < texts_.size(); ++i) {
      std::string path = "/p" + std::to_string(i + 1) + ".mp3";
      // `i` counts from 0 and pieces from 1, so piece 1 is Frames(2, 'a') and piece 4 is Frames(5,
      // 'd'). Each piece differs in both length and letter, so a swapped, missing or doubled piece
      // shows in the joined audio.
      cdn.Handle("GET", path, [i](const httplib::Request&, httplib::Response& res) {
        res.set_content(Frames(static_cast<int>(i) + 2, static_cast<char>('a' + i)), "audio/mpeg");
      });
    }
    // Arrivals are booked under the lock, but `intercept` runs outside it. An intercept may sleep
    // for a long time; holding the lock meanwhile would serialize the requests, keep MaxInFlight
    // at 1 and block a test that polls Order() during the run.
    service.Handle("POST", "/api/v1/tts",
                   [this, base = cdn.URL()](const httplib::Request& req, httplib::Response& res) {
                     int piece = 0, attempt = 0;
                     {
                       std::lock_guard lock(mu_);
                       // A piece is recognized by its exact text, so the texts given to one
                       // Speaker have to differ: a repeated text would be booked under the number
                       // of its first occurrence.
                       auto it = std::find(texts_.begin(), texts_.end(), SentText(req.body));
                       // Left before `inFlight_` is raised, so the early return keeps the count
                       // balanced. The text is remembered for the destructor, because a test that
                       // expects a failing run could otherwise pass on this 400.
                       if (it == texts_.end()) {
                         res.status = 400;
                         unknown_.push_back(SentText(req.body));
                         return;
                       }
                       piece = static_cast<int>(it - texts_.begin()) + 1;
                       // A missing map entry starts at 0, so the first request for a piece is
                       // attempt 1. Order gets a number for every attempt, not for every piece: a
                       // piece sent twice appears twice, which is what the tests for double
                       // payment look for.
                       attempt = ++attempts_[piece];
                       order_.push_back(piece);
                       inFlight_++;
                       maxInFlight_ = std::max(maxInFlight_, inFlight_);
                     }
                     // An intercept that returns true has filled in the response itself. One that
                     // returns false may still have slept or recorded something first, and the
                     // usual answer follows: piece 2 gets the CDN's /p2.mp3, request_id r2 and 2
                     // units.
                     if (!intercept || !intercept(piece, attempt, res))
                       res.set_content(R"({"url":")" + base + "/p" + std::to_string(piece) +
                                           R"(.mp3","request_id":"r)" + std::to_string(piece) +
                                           R"(","units":2})",
                                       "application/json");
                     std::lock_guard lock(mu_);
                     inFlight_--;
                   });
  }
  // Reports texts that match no piece, such as an article split in other places than the test
  // expects, even when the test's own checks on output and status hold.
  ~Speaker() {
    for (const std::string& t : unknown_) ADD_FAILURE() << "unknown piece text: " << t;
  }

  // Read at each request through `this`, so it can be set after construction, but without the
  // lock: set it before the run starts. Empty means that each known piece gets the usual answer.
  Intercept intercept;
  // An intercept that answers every synthesis of `failing` with a 500, which
  // may have been carried out and so is not sent again.
  static Intercept ServerErrorFor(int failing) {
    // `failing` is captured by value because the lambda outlives this call. Other pieces return
    // false and are synthesized normally, so with --jobs 1 and a failing piece 3, pieces 1 and 2
    // are finished first.
    return [failing](int piece, int, httplib::Response& res) {
      if (piece != failing) return false;
      res.status = 500;
      res.set_content(R"({"error":"internal","message":"boom"})", "application/json");
      return true;
    };
  }
  std::vector<int> Order() {
    std::lock_guard lock(mu_);
    return order_;
  }
  int MaxInFlight() {
    std::lock_guard lock(mu_);
    return maxInFlight_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> texts_;
  std::map<int, int> attempts_;
  std::vector<int> order_;
  std::vector<std::string> unknown_;
  int inFlight_ = 0;
  int maxInFlight_ = 0;
};

// Each test gets new temporary folders and services, so nothing cached or requested carries over
// from one test to the next. zel runs inside `home_` and caches inside `cache_`; keeping them
// apart lets a test list the home folder and find exactly the inputs, the outputs and anything
// left behind by mistake.
class ArticleTest : public testing::Test {
 protected:
  // Without the key, a run can show that it needs none, as the dry runs do. The cache folder is
  // only named here, not created, so a test can check whether zel made it.
  std::map<std::string, std::string> env(bool withKey = true) const {
    auto e = zel::test::BaseEnv();
    e["HOME"] = home_.Path().string();
    // The test's own cache, apart from its outputs.
    e["ZEL_CACHE_DIR"] = (cache_.Path() / "zel").string();
    if (withKey) e["ZEL_API_KEY"] = "sk-env";
    return e;
  }

  RunResult tts(std::vector<std::string> args, std::optional<std::string> input = std::nullopt,
                bool withKey = true) {
    // The service's address and the subcommand go in front, so callers pass just what follows
    // `tts`. The run starts in the home folder, which is why a plain "a.txt" in the arguments and
    // at("a.txt") are the same file.
    args.insert(args.begin(), {"--api", service_.URL(), "tts"});
    return RunZel({.args = args,
                   .env = env(withKey),
                   .cwd = home_.Path().string(),
                   .stdinText = std::move(input)});
  }

  fs::path at(const std::string& name) const { return home_.Path() / name; }

  // `shell`, run by sh in the terminal script(1) makes, in the home folder;
  // its out is what the terminal got.
  RunResult inTerminal(const std::string& shell) {
    // With -e, script exits with the status of the command it ran, so `status` is that of `shell`;
    // -q leaves out script's own start and end messages, and /dev/null discards its typescript.
    // Both of zel's output streams reach the terminal and so end up together in `out`.
    return zel::test::Run({.args = {"-qec", shell, "/dev/null"},
                           .env = env(),
                           .cwd = home_.Path().string(),
                           .program = "/usr/bin/script"});
  }

  // A service whose every synthesis takes 150 ms, long enough for zel to
  // draw its progress line.
  static void slowly(Speaker& speaker) {
    speaker.intercept = [](int, int, httplib::Response&) {
      std::this_thread::sleep_for(150ms);
      return false;
    };
  }

  // The cache's folder, and the entries it holds (".note" for a URL's note).
  fs::path cacheDir() const { return cache_.Path() / "zel"; }
  // An entry's name is 64 hex digits plus the suffix and nothing more. A note's name has 69
  // characters, so it counts for ".note" (64 + 5) and not for the empty suffix; a temporary file
  // fails the same test. The result keeps the sorted order of folder().
  std::vector<std::string> cached(const std::string& suffix = "") const {
    std::vector<std::string> names;
    for (const std::string& name : folder(cacheDir())) {
      std::string stem = name.substr(0, 64);
      bool hex = name.size() == 64 + suffix.size() && name.ends_with(suffix) &&
                 std::all_of(stem.begin(), stem.end(), [](char c) { return std::isxdigit(c); });
      if (hex) names.push_back(name);
    }
    return names;
  }

  // The error code makes a missing folder an empty list instead of an exception, so cached() can
  // be polled before zel has made its cache. Sorting is needed because a directory is listed in no
  // particular order and the tests compare whole lists.
  std::vector<std::string> folder(const fs::path& dir) const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir home_{"zel-article"};
  TempDir cache_{"zel-article-cache"};
  FakeService service_;
  FakeService cdn_;
};

// A template: keptLine puts the number in place of %K, so keptLine(2) speaks of 2 pieces kept. A
// piece counts as kept when its audio is cached or, after a failed download, when just its URL is.
const std::string kKept = "已合成的 %K 段已保存；再运行同一命令即可继续，不会重复计费\n";
// The line after a failure that leaves `k` pieces paid for in the cache.
std::string keptLine(int k) {
  std::string line = kKept;
  return line.replace(line.find("%K"), 2, std::to_string(k));
}

// Four pieces at --max-chars 6: each sentence is one.
const std::string kArticle = "第一句话。第二句话。\n\n第三句话！第四句话？";
// Each piece has 5 characters with its punctuation, so a limit of 6 keeps two from sharing a
// request and the article costs 20 characters. At a limit of 10, the last two fit together and the
// plan has three pieces. The position here, from 1, is the number Speaker reports.
const std::vector<std::string> kPieces = {"第一句话。", "第二句话。", "第三句话！", "第四句话？"};

// What a run without -o prints for pieces 1 to n when each got Speaker's usual answer: one URL a
// line, in the article's order.
std::string urls(const FakeService& cdn, int n) {
  std::string out;
  for (int i = 1; i <= n; ++i) out += cdn.URL() + "/p" + std::to_string(i) + ".mp3\n";
  return out;
}

TEST_F(ArticleTest, TextComesFromAFileOrStandardInput) {
  WriteFile(at("a.txt"), kArticle);
  // UTF-16 LE with its byte-order mark, as PowerShell 5 writes it.
  std::string utf16 = "\xFF\xFE";
  // Low byte first: U+7B2C, the first character, becomes 2C 7B. The loop runs over the literal's
  // array, so it also meets the terminating zero, which the test on `c` leaves out of the file.
  for (char16_t c : u"第一句话。第二句话。\r\n\r\n第三句话！第四句话？")
    if (c != 0) utf16 += static_cast<char>(c & 0xFF), utf16 += static_cast<char>(c >> 8);
  WriteFile(at("b.txt"), utf16);
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> input;
  } cases[] = {
      {{"-f", "a.txt"}, std::nullopt},
      {{"--file", "b.txt"}, std::nullopt},
      {{"-f", "-"}, kArticle},
      {{"-"}, kArticle},
      {{}, kArticle},
      // A BOM is dropped, CRLF is a line end, and a wrapped line is joined.
      {{}, "\xEF\xBB\xBF第一句\r\n话。第二句话。\r\n\r\n第三句话！第四句话？"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    // A service for each case, so every run has its own Speaker on a service nobody has used. One
    // job makes the order of arrival the order of the article, which lets the exact sequence be
    // checked.
    FakeService service;
    Speaker speaker(service, cdn_, kPieces);
    std::vector<std::string> args = {"--api", service.URL(), "tts", "--max-chars",
                                     "6",     "--jobs",      "1"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r =
        RunZel({.args = args, .env = env(), .cwd = home_.Path().string(), .stdinText = c.input});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, urls(cdn_, 4));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(speaker.Order(), (std::vector<int>{1, 2, 3, 4}));
  }
}

TEST_F(ArticleTest, RefusedBeforeAnyRequest) {
  WriteFile(at("a.txt"), kArticle);
  WriteFile(at("latin1.txt"), "第一行\n第二行\nd\xE9j\xE0 vu\n");
  WriteFile(at("blank.txt"), " \n\t\r\n\x01\n");
  // One byte over the limit: 16 << 20 is 16777216 bytes, and the file has 16777217.
  WriteFile(at("big.txt"), std::string((16 << 20) + 1, 'a'));
  // The article under a subtitle extension, so that the same name passes as --subs and the refusal
  // comes from the clash with the input, not from the extension.
  WriteFile(at("d.srt"), kArticle);
  // Reading through the link and writing a.txt use two different names for one file, so comparing
  // names would not notice that the output overwrites the text.
  fs::create_symlink("a.txt", at("link.txt"));
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> input;
    std::string err;
  } cases[] = {
      {{"你好", "-f", "a.txt"}, std::nullopt, "zel: 不能同时给出文本参数和 --file\n"},
      {{}, std::nullopt, "zel: accepts 1 arg(s), received 0\n"},
      {{}, "", "zel: accepts 1 arg(s), received 0\n"},
      {{"-f", "latin1.txt"},
       std::nullopt,
       "zel: 第 3 行不是有效的 UTF-8 或 GB18030 文本，请把文件存为 UTF-8\n"},
      {{"-f", "latin1.txt", "--encoding", "utf-8"},
       std::nullopt,
       "zel: 第 3 行不是有效的 UTF-8 文本，请把文件存为 UTF-8\n"},
      {{"-f", "a.txt", "--encoding", "latin1"},
       std::nullopt,
       "zel: --encoding 必须是 utf-8、utf-16、gb18030 或 big5\n"},
      {{"-f", "blank.txt"}, std::nullopt, "zel: 文本里没有可以朗读的内容\n"},
      {{"-f", "big.txt"}, std::nullopt, "zel: 文本超过 16 MiB，请分成几个文件再合成\n"},
      {{"-f", "missing.txt"}, std::nullopt, "zel: 读取文本失败：open missing.txt: "},
      {{"-f", "a.txt", "--jobs", "0"}, std::nullopt, "zel: --jobs 必须在 1-16 之间\n"},
      {{"-f", "a.txt", "--jobs", "17"}, std::nullopt, "zel: --jobs 必须在 1-16 之间\n"},
      {{"-f", "a.txt", "--max-chars", "0"}, std::nullopt, "zel: --max-chars 必须是正整数\n"},
      {{"-f", "a.txt", "--max-chars", "2001"},
       std::nullopt,
       "zel: --max-chars 不能超过 2000（服务每次最多合成 2000 字）\n"},
      {{"你好", "--jobs", "99"}, std::nullopt, "zel: --jobs 必须在 1-16 之间\n"},
      {{"你好", "--max-chars", "2001"},
       std::nullopt,
       "zel: --max-chars 不能超过 2000（服务每次最多合成 2000 字）\n"},
      {{"-f", "a.txt", "--speed", "3"}, std::nullopt, "zel: --speed 必须在 0.5-2.0 之间\n"},
      {{"-f", "a.txt", "--subs", "a.srt"},
       std::nullopt,
       "zel: --subs 需要同时用 -o 指定 mp3 文件\n"},
      {{"-f", "a.txt", "-o", "a.mp3", "--subs", "a.srt", "--subs", "b.SRT"},
       std::nullopt,
       "zel: 每种字幕格式只能给一个 --subs：b.SRT\n"},
      {{"-f", "a.txt", "-o", "a.mp3", "--subs", "a.txt"},
       std::nullopt,
       "zel: 字幕文件的扩展名必须是 .srt、.vtt 或 .lrc：a.txt\n"},
      {{"-f", "a.txt", "-o", "no/such/dir/a.mp3"},
       std::nullopt,
       "zel: 下载失败：open no/such/dir/a.mp3: "},
      // A name is shown with its controls escaped.
      {{"-f", "a.txt", "-o", "no\x1b[2J/\nzel: a.mp3"},
       std::nullopt,
       "zel: 下载失败：open no\\x1b[2J/\\x0azel: a.mp3: "},
      // The output must not be the text read, however it is named.
      {{"-f", "a.txt", "-o", "a.txt"}, std::nullopt, "zel: 输出文件就是输入的文本文件：a.txt\n"},
      {{"-f", "a.txt", "-o", "./a.txt"},
       std::nullopt,
       "zel: 输出文件就是输入的文本文件：./a.txt\n"},
      {{"-f", "link.txt", "-o", "a.txt"}, std::nullopt, "zel: 输出文件就是输入的文本文件：a.txt\n"},
      {{"-f", "d.srt", "-o", "d.mp3", "--subs", "d.srt"},
       std::nullopt,
       "zel: 输出文件就是输入的文本文件：d.srt\n"},
      {{"-f", "a.txt", "-o", "x.srt", "--subs", "./x.srt"},
       std::nullopt,
       "zel: 两个输出是同一个文件：x.srt 和 ./x.srt\n"},
  };
  // Each refusal is one line on standard error, nothing on standard output and status 1. An
  // expected text ending in ": " is only a beginning; all others must match exactly.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    RunResult r = tts(c.args, c.input);
    // The system's own words after a file's name differ between systems.
    if (c.err.ends_with(": "))
      EXPECT_TRUE(r.err.starts_with(c.err) && r.err.ends_with("\n")) << r.err;
    else
      EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 1);
  }
  // Checked once for all cases: not even the balance was asked for. The listing then shows that no
  // case left an output or a temporary file, and the last check that the runs naming a.txt as
  // output did not touch it.
  EXPECT_TRUE(service_.Requests().empty());
  EXPECT_EQ(folder(home_.Path()), (std::vector<std::string>{"a.txt", "big.txt", "blank.txt",
                                                            "d.srt", "latin1.txt", "link.txt"}));
  EXPECT_EQ(ReadFile(at("a.txt")), kArticle);
}

TEST_F(ArticleTest, DryRunPrintsThePlanWithoutAKeyOrARequest) {
  // The first piece is one sentence, so that its audio comes back soon.
  RunResult r = tts({"--dry-run", "--max-chars", "10"}, kArticle, /*withKey=*/false);
  EXPECT_EQ(r.out,
            "1     5 字  第一句话。\n"
            "2     5 字  第二句话。\n"
            "3    10 字  第三句话！第四句话？\n"
            "共 3 段，20 字（每段最多 10 字）\n"
            "预计音频时长约 5 秒\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(service_.Requests().empty());
}

TEST_F(ArticleTest, DryRunEstimatesTheAudioAndCountsTheKeptPieces) {
  WriteFile(at("a.txt"), kArticle);
  {
    // Pieces 1 and 2 are paid for and kept; piece 3 fails.
    Speaker speaker(service_, cdn_, kPieces);
    // With one job, pieces 1 and 2 are finished when piece 3 gets its 500, which is not sent
    // again. The cache then holds exactly two pieces for the estimates below.
    speaker.intercept = Speaker::ServerErrorFor(3);
    RunResult paid = tts({"--max-chars", "6", "--jobs", "1", "-f", "a.txt", "-o", "out.mp3"});
    ASSERT_EQ(paid.status, 1) << paid.err;
  }
  const std::string two = "预计音频时长约 5 秒\n缓存里已有 2 段（共 4 段），不会重复计费\n";
  std::string long300;
  // 150 times two characters is 300. The expected times amount to 4 characters a second: 20 give 5
  // seconds and 300 give 75, shown as 1 minute 15. At speed 2 the 20 characters take 2.5 seconds,
  // shown as 3.
  for (int i = 0; i < 150; ++i) long300 += "好。";
  WriteFile(at("long.txt"), long300);
  // The line about the cache is expected only with -o and without --no-cache. At another speed it
  // counts 0 pieces, since the speed is part of what a piece is kept under.
  struct Case {
    std::vector<std::string> flags;
    std::string tail;
  } cases[] = {
      {{"-f", "a.txt"}, "预计音频时长约 5 秒\n"},
      {{"-f", "a.txt", "--speed", "2"}, "预计音频时长约 3 秒\n"},
      {{"-f", "long.txt"}, "预计音频时长约 1 分 15 秒\n"},
      // The cache holds pieces by what was asked, whatever the output.
      {{"-f", "a.txt", "-o", "out.mp3"}, two},
      {{"-f", "a.txt", "-o", "new.mp3", "--subs", "new.srt"}, two},
      {{"-f", "a.txt", "-o", "-"}, two},
      {{"-f", "a.txt", "-o", "out.mp3", "--speed", "2"},
       "预计音频时长约 3 秒\n缓存里已有 0 段（共 4 段），不会重复计费\n"},
      {{"-f", "a.txt", "-o", "out.mp3", "--no-cache"}, "预计音频时长约 5 秒\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.flags));
    std::vector<std::string> args = {"--dry-run", "--max-chars", "6"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    RunResult r = tts(args, std::nullopt, /*withKey=*/false);
    EXPECT_EQ(r.status, 0) << r.err;
    // The tail is matched together with the end of the summary line before it, so a cache line
    // that should not be there fails the case just as a missing one does.
    EXPECT_TRUE(r.out.ends_with("（每段最多 6 字）\n" + c.tail)) << r.out;
  }
  // A dry run makes no cache folder.
  auto fresh = env(false);
  // A path that does not exist yet inside a folder that does, so that looking for kept pieces has
  // nothing to find and creating the folder would be noticed.
  fresh["ZEL_CACHE_DIR"] = (cache_.Path() / "fresh").string();
  RunResult r = RunZel({.args = {"--api", service_.URL(), "tts", "--dry-run", "--max-chars", "6",
                                 "-f", "a.txt", "-o", "out.mp3"},
                        .env = fresh,
                        .cwd = home_.Path().string()});
  EXPECT_TRUE(r.out.ends_with("缓存里已有 0 段（共 4 段），不会重复计费\n")) << r.out;
  EXPECT_FALSE(fs::exists(cache_.Path() / "fresh"));
  EXPECT_EQ(folder(home_.Path()), (std::vector<std::string>{"a.txt", "long.txt"}));
}

TEST_F(ArticleTest, APlanTheBalanceCannotPayIsRefusedBeforeAnySynthesis) {
  WriteFile(at("a.txt"), kArticle);
  // The article has 20 characters, so a balance of 12 is 8 short. The balance is read once, and
  // the refusal has to come before the first synthesis: a run stopped halfway would already have
  // been charged.
  service_.On("GET", "/api/v1/balance", {{200, R"({"balance":12,"unit":"字符"})"}});
  RunResult r = tts({"--max-chars", "6", "-f", "a.txt", "-o", "out.mp3"});
  EXPECT_EQ(r.err, "zel: 余额 12 字符，不够这篇的 20 字符（还差 8）\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(service_.Requests("POST", "/api/v1/tts").empty());
  EXPECT_EQ(service_.Requests("GET", "/api/v1/balance").size(), 1u);
}

TEST_F(ArticleTest, OtherEncodingsGiveThePlanOfTheSameText) {
  WriteFile(at("gb.txt"), Encoded(kArticle, "GB18030"));
  // Big5 has only the traditional forms.
  const std::string traditional = "第一句話。第二句話。\n\n第三句話！第四句話？";
  WriteFile(at("big5.txt"), Encoded(traditional, "BIG5"));
  WriteFile(at("utf16.txt"), Encoded(kArticle, "UTF-16BE"));
  const std::string plan =
      "1     5 字  第一句话。\n"
      "2     5 字  第二句话。\n"
      "3    10 字  第三句话！第四句话？\n"
      "共 3 段，20 字（每段最多 10 字）\n"
      "预计音频时长约 5 秒\n";
  const std::string traditionalPlan =
      "1     5 字  第一句話。\n"
      "2     5 字  第二句話。\n"
      "3    10 字  第三句話！第四句話？\n"
      "共 3 段，20 字（每段最多 10 字）\n"
      "预计音频时长约 5 秒\n";
  // An encoding that zel worked out by itself is named on standard error; one given with
  // --encoding is not, so those cases expect silence. Standard output is the plan alone either
  // way.
  struct Case {
    std::vector<std::string> args;
    std::string out, err;
  } cases[] = {
      {{"-f", "gb.txt"}, plan, "按 GB18030 编码读取\n"},
      {{"-f", "gb.txt", "--encoding", "GBK"}, plan, ""},
      {{"-f", "big5.txt", "--encoding", "big5"}, traditionalPlan, ""},
      {{"-f", "utf16.txt"}, plan, "按 UTF-16BE 编码读取\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--dry-run", "--max-chars", "10"});
    RunResult r = tts(args, std::nullopt, /*withKey=*/false);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, 0);
  }
  EXPECT_TRUE(service_.Requests().empty());
}

TEST_F(ArticleTest, PiecesRunSideBySideAndComeOutInOrder) {
  std::vector<std::string> texts;
  std::string article;
  // Each sentence has 4 characters, which is the --max-chars used below, so every sentence becomes
  // a piece of its own.
  for (int i = 1; i <= 8; ++i) {
    texts.push_back("第" + std::to_string(i) + "句。");
    article += texts.back();
  }
  Speaker speaker(service_, cdn_, texts);
  // The first piece is the slowest: the others finish before it.
  speaker.intercept = [](int piece, int, httplib::Response&) {
    // Piece 1 takes four times as long as the others, so later pieces are ready while it is still
    // running. Printing them as they finish would put their URLs first; the output must wait for
    // piece 1.
    std::this_thread::sleep_for(piece == 1 ? 600ms : 150ms);
    return false;
  };
  RunResult r = tts({"--max-chars", "4", "--jobs", "3"}, article);
  EXPECT_EQ(r.out, urls(cdn_, 8));
  EXPECT_EQ(r.status, 0);
  // Exactly 3: a smaller number would mean the jobs do not overlap, a larger one that --jobs is
  // not a limit.
  EXPECT_EQ(speaker.MaxInFlight(), 3);

  RunResult json = tts({"--max-chars", "4", "--json", "-f", "-"}, "第1句。第2句。");
  // Each element holds what the service answered plus what was asked. Voice and speed were not
  // given and come out as "" and 0. The service's reply has units but neither a remaining balance
  // nor a duration, hence null and 0.
  auto element = [&](int n) {
    std::string id = std::to_string(n);
    return "  {\n    \"url\": \"" + cdn_.URL() + "/p" + id + ".mp3\",\n    \"request_id\": \"r" +
           id +
           "\",\n    \"voice_id\": \"\",\n    \"speed\": 0,\n    \"units\": 2,\n"
           "    \"remaining\": null,\n    \"duration_ms\": 0\n  }";
  };
  EXPECT_EQ(json.out, "[\n" + element(1) + ",\n" + element(2) + "\n]\n");
  EXPECT_EQ(json.status, 0);
}

TEST_F(ArticleTest, JoinsThePiecesIntoOneMP3WithSubtitles) {
  Speaker speaker(service_, cdn_, kPieces);
  RunResult r = tts({"--max-chars", "6", "-o", "out.mp3", "--subs", "out.srt"}, kArticle);
  EXPECT_EQ(r.out, "");
  ASSERT_EQ(r.status, 0) << r.err;
  std::string file = ReadFile(at("out.mp3")).value_or("");
  std::string joined = audioOf(file);
  std::string audio = Frames(2, 'a') + Frames(3, 'b') + Frames(4, 'c') + Frames(5, 'd');
  // The Info frame in front carries no sound of a piece. Its length is needed to cut it off, or it
  // would be compared as part of the audio.
  size_t head = firstFrameLength(joined);
  ASSERT_GT(head, 0u);
  // One Info frame (every frame here has the same bitrate), then the
  // pieces with silence between them. These pieces are silent through, so
  // each join gets what makes it 250 ms, 700 ms after a paragraph: 7, 23 and
  // 5 frames of 26.1 ms (1152 samples at 44100 Hz).
  EXPECT_NE(joined.find("Info", 4), std::string::npos);
  // The first value is the audio of the pieces with the silence taken out, in order; the second is
  // the number of silent frames put in, 7 + 23 + 5 = 35.
  EXPECT_EQ(PiecesAndSilence(joined.substr(head)), std::pair(audio, size_t{35}));
  // The size reported is that of the whole file, with the ID3v2 tag, so it is compared with `file`
  // and not with `joined`.
  EXPECT_EQ(r.err, "saved " + std::to_string(file.size()) +
                       " bytes to out.mp3\nsaved 4 cues to out.srt\n");
  // The pieces last 52.2, 78.4, 104.5, 130.6 ms; each cue starts with its
  // piece, after the silence before it.
  EXPECT_EQ(ReadFile(at("out.srt")).value_or(""),
            "1\n00:00:00,000 --> 00:00:00,052\n第一句话。\n\n"
            "2\n00:00:00,235 --> 00:00:00,313\n第二句话。\n\n"
            "3\n00:00:00,914 --> 00:00:01,019\n第三句话！\n\n"
            "4\n00:00:01,149 --> 00:00:01,280\n第四句话？\n\n");
  // Nothing is left beside them: no parts folder, no temporary file.
  EXPECT_EQ(folder(home_.Path()), (std::vector<std::string>{"out.mp3", "out.srt"}));
}

TEST_F(ArticleTest, OnePaidRunWritesSubtitlesInEveryFormatAsked) {
  Speaker speaker(service_, cdn_, kPieces);
  RunResult r = tts({"--max-chars", "6", "-o", "out.mp3", "--subs", "out.srt", "--subs", "out.vtt",
                     "--subs", "out.lrc"},
                    kArticle);
  ASSERT_EQ(r.status, 0) << r.err;
  // Four syntheses for three subtitle files: the formats are written from the one set of pieces
  // and cost nothing extra.
  EXPECT_EQ(speaker.Order().size(), 4u);
  std::string joined = ReadFile(at("out.mp3")).value_or("");
  EXPECT_EQ(r.err, "saved " + std::to_string(joined.size()) +
                       " bytes to out.mp3\nsaved 4 cues to out.srt\nsaved 4 cues to "
                       "out.vtt\nsaved 4 cues to out.lrc\n");
  EXPECT_EQ(ReadFile(at("out.srt")).value_or(""),
            "1\n00:00:00,000 --> 00:00:00,052\n第一句话。\n\n"
            "2\n00:00:00,235 --> 00:00:00,313\n第二句话。\n\n"
            "3\n00:00:00,914 --> 00:00:01,019\n第三句话！\n\n"
            "4\n00:00:01,149 --> 00:00:01,280\n第四句话？\n\n");
  // The same cues, at the same times.
  EXPECT_EQ(ReadFile(at("out.vtt")).value_or(""),
            "WEBVTT\n\n"
            "00:00:00.000 --> 00:00:00.052\n第一句话。\n\n"
            "00:00:00.235 --> 00:00:00.313\n第二句话。\n\n"
            "00:00:00.914 --> 00:00:01.019\n第三句话！\n\n"
            "00:00:01.149 --> 00:00:01.280\n第四句话？\n\n");
  // LRC has a start time only, in hundredths of a second and rounded: cue 2 at 235.1 ms becomes
  // 00.24 and cue 3 at 914.3 ms becomes 00.91.
  EXPECT_EQ(
      ReadFile(at("out.lrc")).value_or(""),
      "[00:00.00]第一句话。\n[00:00.24]第二句话。\n[00:00.91]第三句话！\n[00:01.15]第四句话？\n");
}

TEST_F(ArticleTest, APieceInAnotherFormatFailsTheJoinNamingIt) {
  Speaker speaker(service_, cdn_, kPieces);
  // Piece 2 at 48000 Hz: 96-byte frames.
  cdn_.Handle("GET", "/p2.mp3", [](const httplib::Request&, httplib::Response& res) {
    std::string frame(96, '\0');
    // In the third byte, 0x14, the high four bits are 1 for 32 kbit/s and the next two are 01 for
    // 48000 Hz. The frame is therefore 144 * 32000 / 48000 = 96 bytes, the size of the string. The
    // top bits of 0xC0 mean mono, so the sampling rate is the only difference the message shows.
    frame[0] = '\xFF', frame[1] = '\xFB', frame[2] = '\x14', frame[3] = '\xC0';
    res.set_content(frame + frame, "audio/mpeg");
  });
  RunResult r = tts({"--max-chars", "6", "-o", "out.mp3"}, kArticle);
  // The format of piece 2 is reported against that of the pieces before it. The line about kept
  // pieces says 4, because pieces 3 and 4 were synthesized as well although the join fails at
  // piece 2.
  EXPECT_EQ(r.err,
            "zel: 第 2 段：音频格式不同：MPEG-1 Layer III 48000 Hz 单声道，"
            "前面是 MPEG-1 Layer III 44100 Hz 单声道\n" +
                keptLine(4));
  EXPECT_EQ(r.status, 1);
  // Every piece was paid for: all are kept for the rerun, none beside the output.
  EXPECT_EQ(folder(home_.Path()), std::vector<std::string>{});
  EXPECT_EQ(cached().size(), 4u);
}

TEST_F(ArticleTest, StandardOutputGetsTheFramesAsTheyCome) {
  Speaker speaker(service_, cdn_, kPieces);
  RunResult r = tts({"--max-chars", "6", "-o", "-"}, kArticle);
  EXPECT_EQ(r.status, 0) << r.err;
  // Compared from the first byte, with no tag or Info frame cut off as for a file. The silence is
  // the same 35 frames, so the stream sounds like the joined file.
  EXPECT_EQ(
      PiecesAndSilence(r.out),
      std::pair(Frames(2, 'a') + Frames(3, 'b') + Frames(4, 'c') + Frames(5, 'd'), size_t{35}));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(folder(home_.Path()), std::vector<std::string>{});

  // One text on the command line goes there too, not into a file named "-".
  RunResult one = tts({"第二句话。", "-o", "-"});
  EXPECT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(one.out, Frames(3, 'b'));
  EXPECT_EQ(one.err, "合成中…\r           \r");
  EXPECT_EQ(folder(home_.Path()), std::vector<std::string>{});
}

TEST_F(ArticleTest, AReaderThatGoesAwayStopsTheRunQuietly) {
  if (zel::test::UnderRunner()) GTEST_SKIP() << "the pipe is made by bash around zel";
  Speaker speaker(service_, cdn_, kPieces);
  speaker.intercept = [](int piece, int, httplib::Response&) {
    if (piece > 1) std::this_thread::sleep_for(300ms);  // head has gone by then
    return false;
  };
  // bash takes the argument after the script as $0, here zel's path, and the rest as "$@". head
  // leaves after 10 bytes, which breaks the pipe. PIPESTATUS[0] is zel's own status; without it
  // the pipeline would report that of head.
  RunResult r = zel::test::Run(
      {.args = {"-c", "\"$0\" \"$@\" | head -c 10 >/dev/null; exit \"${PIPESTATUS[0]}\"",
                zel::test::ZelPath(), "--api", service_.URL(), "tts", "--max-chars", "6", "--jobs",
                "1", "-o", "-"},
       .env = env(),
       .cwd = home_.Path().string(),
       .stdinText = kArticle,
       .program = "/bin/bash"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Only piece 4 is ruled out. A piece may already have been under way when the reader went, so a
  // later number than 1 in the list is no error.
  std::vector<int> sent = speaker.Order();
  EXPECT_EQ(std::count(sent.begin(), sent.end(), 4), 0)
      << "a piece was paid for after the reader left";
}

TEST_F(ArticleTest, RetriesOnlyWhatCannotHaveBeenCarriedOut) {
  struct Case {
    const char* name;
    int status;          // the first attempt's answer
    std::string header;  // its Retry-After
    bool cutShort;       // a 200 whose body ends early
    std::vector<std::string> flags;
    int wantRequests;
    bool wantSuccess;
  } cases[] = {
      {"busy", 429, "0", false, {}, 2, true},
      {"unavailable", 503, "0", false, {}, 2, true},
      // A busy answer is no failed connection: --retries does not count it.
      {"busy, retries off", 429, "0", false, {"--retries", "0"}, 2, true},
      {"server error", 500, "", false, {}, 1, false},
      {"reply cut short", 200, "", true, {}, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeService service;
    Speaker speaker(service, cdn_, {"第一句话。"});
    speaker.intercept = [&c](int, int attempt, httplib::Response& res) {
      // Only the first attempt is tampered with. If zel sends the piece again it gets the usual
      // answer, so the number of requests alone shows whether it did.
      if (attempt > 1) return false;
      res.status = c.status;
      if (!c.header.empty()) res.set_header("Retry-After", c.header);
      if (c.cutShort) {
        // Announces 1000 bytes, sends 7 and gives up, so the client sees a 200 whose body ends
        // early. The synthesis may have been done and charged by then, so the case expects one
        // request and a failed run.
        res.set_content_provider(1000, "application/json",
                                 [](size_t, size_t, httplib::DataSink& sink) {
                                   sink.write("{\"url\":", 7);
                                   return false;  // the connection ends here
                                 });
      } else if (c.status != 200) {
        res.set_content(R"({"error":"e","message":"m"})", "application/json");
      }
      return true;
    };
    std::vector<std::string> args = {"--api", service.URL(), "tts", "-"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    RunResult r = RunZel(
        {.args = args, .env = env(), .cwd = home_.Path().string(), .stdinText = "第一句话。"});
    // Order has an entry for every attempt, so its size is the number of requests: 2 where the
    // answer proves that nothing was done, 1 where it leaves that open.
    EXPECT_EQ(speaker.Order().size(), static_cast<size_t>(c.wantRequests));
    EXPECT_EQ(r.status, c.wantSuccess ? 0 : 1) << r.err;
    if (c.wantSuccess)
      EXPECT_EQ(r.out, cdn_.URL() + "/p1.mp3\n");
    else
      EXPECT_TRUE(r.err.starts_with("zel: 第 1 段：")) << r.err;
  }
}

TEST_F(ArticleTest, AServiceThatTakesOneAtATimeSlowsTheRunDownButNeverStopsIt) {
  // Any synthesis beyond the one in flight is refused as busy, without a
  // Retry-After; --retries 0 does not count those refusals.
  const std::vector<std::string> texts = {"一。", "二。", "三。", "四。", "五。", "六。"};
  std::mutex mu;
  int inFlight = 0, refused = 0;
  std::map<std::string, int> accepted;
  service_.On("GET", "/api/v1/balance", {{200, R"({"balance":100,"unit":"字符"})"}});
  service_.Handle("POST", "/api/v1/tts", [&](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(mu);
      // A refusal returns without raising the count, so only accepted requests are ever in flight.
      // Check and increment share one lock; otherwise two requests arriving together could both be
      // accepted.
      if (inFlight > 0) {
        ++refused;
        res.status = 429;
        res.set_content(R"({"error":"busy","message":"one at a time"})", "application/json");
        return;
      }
      ++inFlight;
    }
    std::this_thread::sleep_for(30ms);  // long enough for the others to arrive meanwhile
    std::lock_guard lock(mu);
    --inFlight;
    std::string text = SentText(req.body);
    // The number of times this text was accepted ends its URL. All the URLs expected below end in
    // 1, so a text synthesized twice would show in the output as well as in `accepted`.
    int n = ++accepted[text];
    res.set_content(R"({"url":"https://cdn.example/)" + text + std::to_string(n) + R"("})",
                    "application/json");
  });
  std::string article;
  for (const std::string& t : texts) article += t;
  RunResult r = tts({"-", "--max-chars", "2", "--jobs", "4", "--retries", "0"}, article);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::string want;
  for (const std::string& t : texts) want += "https://cdn.example/" + t + "1\n";
  EXPECT_EQ(r.out, want);
  std::lock_guard lock(mu);
  EXPECT_EQ(accepted.size(), texts.size());
  for (const auto& [text, times] : accepted) EXPECT_EQ(times, 1) << text;
  // With four jobs and 30 ms for each synthesis some requests should collide. If none did, the run
  // would succeed without having met a refusal.
  EXPECT_GT(refused, 0) << "the service was never busy: the case tests nothing";
}

TEST_F(ArticleTest, ARefusedConnectionIsTriedAgain) {
  // A port bound but not listening refuses; after a while a server takes it
  // over (zel, started meanwhile, must not inherit the socket and keep it).
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The port in `addr` is 0, so the system picks a free one, and getsockname then tells which. The
  // socket stays bound without listening: connections are refused, and no other program can take
  // the port meanwhile.
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), len), 0);
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  int port = ntohs(addr.sin_port);
  std::string api = "http://127.0.0.1:" + std::to_string(port);

  // With no retries the first refusal ends the run, which proves that the port does refuse and
  // shows the error a user gets.
  RunResult refused = RunZel({.args = {"--api", api, "tts", "-", "--retries", "0"},
                              .env = env(),
                              .stdinText = "第一句话。"});
  EXPECT_TRUE(refused.err.starts_with("zel: 第 1 段：Post \"" + api + "/api/v1/tts\": "))
      << refused.err;
  EXPECT_EQ(refused.status, 1);

  httplib::Server late;
  std::atomic<int> posts = 0;
  // Only synthesis is served. httplib answers other paths with 404, so a request for the balance
  // would fail here and the run has to succeed all the same.
  late.Post("/api/v1/tts", [&](const httplib::Request&, httplib::Response& res) {
    ++posts;
    res.set_content(R"({"url":"https://cdn.example/p1.mp3"})", "application/json");
  });
  std::thread serving([&] {
    std::this_thread::sleep_for(500ms);  // zel has met the refusal by now
    // The placeholder has to be closed before the server binds, since the port is taken until
    // then.
    close(fd);
    if (late.bind_to_port("127.0.0.1", port)) late.listen_after_bind();
  });
  auto start = std::chrono::steady_clock::now();
  RunResult r =
      RunZel({.args = {"--api", api, "tts", "-"}, .env = env(), .stdinText = "第一句话。"});
  auto took = std::chrono::steady_clock::now() - start;
  // Called after zel has ended; it makes listen_after_bind return, without which the join below
  // would wait for ever.
  late.stop();
  serving.join();
  EXPECT_EQ(r.out, "https://cdn.example/p1.mp3\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(posts.load(), 1);
  EXPECT_GE(took, 1s);  // the first wait before trying again
}

TEST_F(ArticleTest, ATerminalShowsOneProgressLineBlankedAtTheEnd) {
  if (!fs::exists("/usr/bin/script")) GTEST_SKIP() << "no script(1) to give zel a terminal";
  if (zel::test::UnderRunner()) GTEST_SKIP() << "script(1) cannot start zel through the runner";
  Speaker speaker(service_, cdn_, kPieces);
  slowly(speaker);
  WriteFile(at("a.txt"), kArticle);
  RunResult r = inTerminal(zel::test::ZelPath() + " --api " + service_.URL() +
                           " tts --max-chars 6 --jobs 2 -f a.txt -o out.mp3");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // What the terminal got: the line redrawn in place, then blanked, then the result.
  EXPECT_TRUE(r.out.starts_with("\r已完成 0/4 段 · 0/20 字 · 用时 0:00")) << r.out;
  size_t saved = r.out.find("saved ");
  ASSERT_NE(saved, std::string::npos) << r.out;
  std::string before = r.out.substr(0, saved);
  // Everything before the result must be one line redrawn in place: spaces and a carriage return
  // at its end, so that "saved" starts on a blank line, and no line feed anywhere in it.
  EXPECT_TRUE(before.ends_with(" \r")) << before;
  EXPECT_EQ(before.find('\n'), std::string::npos) << before;
}

TEST_F(ArticleTest, ANarrowTerminalGetsAShorterLineAndNoMP3Bytes) {
  if (!fs::exists("/usr/bin/script")) GTEST_SKIP() << "no script(1) to give zel a terminal";
  if (zel::test::UnderRunner()) GTEST_SKIP() << "script(1) cannot start zel through the runner";
  Speaker speaker(service_, cdn_, kPieces);
  slowly(speaker);
  WriteFile(at("a.txt"), kArticle);
  std::string zel =
      zel::test::ZelPath() + " --api " + service_.URL() + " tts --max-chars 6 -f a.txt";
  // 24 columns: "已完成 0/4 段 · 0/20 字" would take 24, so only the first field fits.
  RunResult narrow = inTerminal("stty cols 24; " + zel + " -o out.mp3");
  ASSERT_EQ(narrow.status, 0) << narrow.out << narrow.err;
  EXPECT_TRUE(narrow.out.starts_with("\r已完成 0/4 段\r")) << narrow.out;
  EXPECT_EQ(narrow.out.find(" · "), std::string::npos) << narrow.out;

  size_t posts = speaker.Order().size();
  // The same command as before but with the terminal as output for the MP3. It has to stop with a
  // message and a failing status. The message ends in "\r\n" because the terminal turns each line
  // feed into both.
  RunResult pouring = inTerminal(zel + " -o -");
  EXPECT_EQ(pouring.out, "zel: 标准输出是终端，不能写入 mp3 数据；请用 -o 文件名 或接管道\r\n");
  EXPECT_NE(pouring.status, 0);
  EXPECT_EQ(speaker.Order().size(), posts) << "a synthesis was paid for";
}

TEST_F(ArticleTest, AThreadTheSystemRefusesEndsTheRunWithOneError) {
  if (zel::test::UnderRunner()) GTEST_SKIP() << "ulimit reaches no Windows program";
  // Each thread's stack (as large as the stack limit) cannot fit in the
  // address space allowed; the main thread's grows only as it needs.
  auto limited = [&](std::vector<std::string> args) {
    // bash counts both limits in units of 1024 bytes: stacks of about 4 GB in an address space of
    // about 1 GB. Each step is joined by &&, so if a limit cannot be set zel is not started, the
    // status is not 0 and the trial run below skips the test.
    args.insert(args.begin(), {"-c", "ulimit -s 4000000 && ulimit -v 1000000 && exec \"$0\" \"$@\"",
                               zel::test::ZelPath()});
    return zel::test::Run(
        {.args = args, .env = env(), .stdinText = kArticle, .program = "/bin/bash"});
  };
  if (limited({"--version"}).status != 0)
    GTEST_SKIP() << "zel does not start in 1 GB of address space (a sanitizer build)";
  service_.On("GET", "/api/v1/balance", {{200, R"({"balance":100,"unit":"字符"})"}});
  RunResult r = limited({"--api", service_.URL(), "tts", "-"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(r.err.starts_with("zel: 无法启动工作线程：")) << r.err;
  // Several threads are wanted and more than one may be refused, but the user gets one line, and
  // no piece has been sent for.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_TRUE(service_.Requests("POST", "/api/v1/tts").empty());
}

TEST_F(ArticleTest, TemporaryFilesLiveOnlyWhileWrittenAndLeftoversGo) {
  // What runs killed while writing left: zel's own, for these targets.
  const std::vector<std::string> leftovers = {".out.mp3.0123456789abcdef.tmp",
                                              ".out.srt.fedcba9876543210.tmp"};
  for (const std::string& name : leftovers) WriteFile(at(name), "");
  WriteFile(at(".other.mp3.0123456789abcdef.tmp"), "");
  Speaker speaker(service_, cdn_, kPieces);
  std::mutex mu;
  std::vector<std::string> seen;  // the folder as each synthesis found it
  speaker.intercept = [&](int, int, httplib::Response&) {
    std::lock_guard lock(mu);
    // Looks at the folder while a piece is being synthesized. Just the planted files may be there:
    // a further name would mean that zel opens its output before the pieces are paid for. The four
    // looks find the same names, hence the sort and unique below.
    for (const std::string& name : folder(home_.Path()))
      if (name.ends_with(".tmp")) seen.push_back(name);
    return false;
  };
  RunResult r =
      tts({"--max-chars", "6", "-o", "out.mp3", "--subs", "out.srt", "--jobs", "1"}, kArticle);
  ASSERT_EQ(r.status, 0) << r.err;
  std::sort(seen.begin(), seen.end());
  seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{".other.mp3.0123456789abcdef.tmp",
                                            ".out.mp3.0123456789abcdef.tmp",
                                            ".out.srt.fedcba9876543210.tmp"}))
      << "a target's temporary file existed while pieces were being paid for";
  EXPECT_EQ(folder(home_.Path()),
            (std::vector<std::string>{".other.mp3.0123456789abcdef.tmp", "out.mp3", "out.srt"}));
}

TEST_F(ArticleTest, SavedNamesAreShownWithTheirControlsEscaped) {
  Speaker speaker(service_, cdn_, {"第一句话。"});
  // Written raw, ESC ]0;x BEL would set the title of the user's terminal. The message has to show
  // both controls as the visible text \x1b and \x07.
  RunResult r = tts({"-o", "a\x1b]0;x\x07.mp3"}, "第一句话。");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.err.starts_with("saved ")) << r.err;
  EXPECT_TRUE(r.err.ends_with(" bytes to a\\x1b]0;x\\x07.mp3\n")) << r.err;
}

TEST_F(ArticleTest, DownloadsAreRetriedOnServerErrors) {
  Speaker speaker(service_, cdn_, {"第一句话。"});
  std::atomic<int> gets = 0;
  cdn_.Handle("GET", "/p1.mp3", [&](const httplib::Request&, httplib::Response& res) {
    // The first download fails with a 502 and the second gives the audio. The test allows two
    // fetches but one synthesis, since fetching again costs nothing.
    if (++gets == 1) {
      res.status = 502;
      return;
    }
    res.set_content(Frames(2, 'a'), "audio/mpeg");
  });
  RunResult r = tts({"-o", "out.mp3"}, "第一句话。");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(gets.load(), 2);
  EXPECT_EQ(speaker.Order().size(), 1u);  // the synthesis is not paid twice
}

TEST_F(ArticleTest, AFailedRunIsFinishedByTheSameCommandWithoutPayingTwice) {
  WriteFile(at("a.txt"), kArticle);
  {
    Speaker speaker(service_, cdn_, kPieces);
    speaker.intercept = Speaker::ServerErrorFor(3);
    RunResult r = tts({"--max-chars", "6", "--jobs", "1", "-f", "a.txt", "-o", "out.mp3"});
    EXPECT_EQ(r.err, "zel: 第 3 段：internal (HTTP 500): boom\n" + keptLine(2));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(speaker.Order(), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(folder(home_.Path()), (std::vector<std::string>{"a.txt"}));
    EXPECT_EQ(cached().size(), 2u);
  }
  // The parts folder of an earlier version: its parts, one a killed run
  // was writing, and a file zel did not write.
  const std::string part = "0123456789abcdef0123456789abcdef.mp3";
  // A part under its final name and, in the next line, one still under a temporary name: both
  // patterns that zel may clear away. notes.txt matches neither.
  WriteFile(at("out.mp3.parts/" + part), Frames(2, 'a'));
  WriteFile(at("out.mp3.parts/." + part + ".0123456789abcdef.tmp"), "ID3");
  WriteFile(at("out.mp3.parts/notes.txt"), "mine");
  Speaker speaker(service_, cdn_, kPieces);
  RunResult r = tts({"--max-chars", "6", "--jobs", "1", "-f", "a.txt", "-o", "out.mp3"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.err.starts_with("缓存里已有 2 段（共 4 段），不再付费\nsaved ")) << r.err;
  // The rerun sends only the pieces the first run did not finish. Pieces 1 and 2 come from the
  // cache, yet the file must hold all four in order.
  EXPECT_EQ(speaker.Order(), (std::vector<int>{3, 4}));
  std::string joined = audioOf(ReadFile(at("out.mp3")).value_or(""));
  EXPECT_EQ(PiecesAndSilence(joined.substr(firstFrameLength(joined))).first,
            Frames(2, 'a') + Frames(3, 'b') + Frames(4, 'c') + Frames(5, 'd'));
  // The old parts folder stays only because notes.txt is still in it; the part and the temporary
  // file are gone.
  EXPECT_EQ(folder(home_.Path()), (std::vector<std::string>{"a.txt", "out.mp3", "out.mp3.parts"}));
  EXPECT_EQ(folder(at("out.mp3.parts")), (std::vector<std::string>{"notes.txt"}));
  EXPECT_EQ(cached().size(), 4u) << "the pieces stay for other outputs";
}

TEST_F(ArticleTest, APieceCutInsideAFrameIsNeitherTakenNorReused) {
  {
    // Cut once on its way: fetched again, and the run goes on.
    Speaker speaker(service_, cdn_, kPieces);
    std::atomic<int> gets = 0;
    cdn_.Handle("GET", "/p2.mp3", [&gets](const httplib::Request&, httplib::Response& res) {
      std::string whole = Frames(3, 'b');
      // Forty bytes short, so the last frame is incomplete although the download itself ended
      // normally. Only reading the frames can show that. The second fetch gets the whole piece.
      res.set_content(gets++ == 0 ? whole.substr(0, whole.size() - 40) : whole, "audio/mpeg");
    });
    RunResult r = tts({"--max-chars", "6", "--jobs", "1", "-o", "once.mp3"}, kArticle);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(gets, 2);
    EXPECT_EQ(speaker.Order(), (std::vector<int>{1, 2, 3, 4}));
    std::string joined = audioOf(ReadFile(at("once.mp3")).value_or(""));
    EXPECT_EQ(PiecesAndSilence(joined.substr(firstFrameLength(joined))).first,
              Frames(2, 'a') + Frames(3, 'b') + Frames(4, 'c') + Frames(5, 'd'));
    fs::remove(at("once.mp3"));
    // Without this the next block would find all four pieces in the cache and never fetch the
    // damaged one.
    fs::remove_all(cacheDir());
  }
  {
    Speaker speaker(service_, cdn_, kPieces);
    cdn_.Handle("GET", "/p2.mp3", [](const httplib::Request&, httplib::Response& res) {
      std::string cut = Frames(3, 'b');
      res.set_content(cut.substr(0, cut.size() - 40), "audio/mpeg");
    });
    // Cut every time: the tries run out (one more here, a second later).
    RunResult r =
        tts({"--max-chars", "6", "--jobs", "1", "--retries", "1", "-o", "out.mp3"}, kArticle);
    // Piece 1's audio is kept, and piece 2's URL, paid for.
    EXPECT_EQ(r.err, "zel: 第 2 段：下载失败：音频不完整：最后一帧被截断\n" + keptLine(2));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(folder(home_.Path()), std::vector<std::string>{});
  }
  // The one piece kept, damaged as a killed copy would leave it, is
  // synthesized again; piece 2 is fetched again from its URL.
  std::vector<std::string> entries = cached();
  ASSERT_EQ(entries.size(), 1u);
  ASSERT_EQ(cached(".note").size(), 1u);
  // One whole frame and 50 bytes of the second. The file has the right name in the cache, so it
  // must be judged by its content and not by being there.
  WriteFile(cacheDir() / entries[0], Frames(2, 'a').substr(0, kFrameBytes + 50));
  Speaker speaker(service_, cdn_, kPieces);
  RunResult r = tts({"--max-chars", "6", "--jobs", "1", "-o", "out.mp3"}, kArticle);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.err.starts_with("saved ")) << r.err;
  // Piece 1 is paid for again since its audio is damaged. Piece 2 is missing because its note
  // still leads to the audio, which the new Speaker now serves whole.
  EXPECT_EQ(speaker.Order(), (std::vector<int>{1, 3, 4}));
  std::string joined = audioOf(ReadFile(at("out.mp3")).value_or(""));
  EXPECT_EQ(PiecesAndSilence(joined.substr(firstFrameLength(joined))).first,
            Frames(2, 'a') + Frames(3, 'b') + Frames(4, 'c') + Frames(5, 'd'));
  EXPECT_EQ(cached(".note"), std::vector<std::string>{}) << "the audio is kept: the note went";
}

TEST_F(ArticleTest, InterruptKeepsThePiecesInFlightAndTheRerunPaysNothingTwice) {
  WriteFile(at("out.mp3"), "old");
  Speaker speaker(service_, cdn_, kPieces);
  std::atomic<bool> signalled = false;
  // Piece 1 is answered at once, so its job goes on to piece 3 while piece 2 is waiting. Pieces 2
  // and 3 are then held in flight together until the signal. The deadline ends the wait if it
  // never comes.
  speaker.intercept = [&](int piece, int, httplib::Response&) {
    if (piece == 1) return false;
    // The pieces after the first are answered once zel has had its Ctrl-C.
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!signalled && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(5ms);
    // `signalled` is set just before the signal is sent, not after zel has dealt with it. The
    // extra time lets zel stop handing out pieces before these two are answered; otherwise piece 4
    // could still be sent.
    std::this_thread::sleep_for(200ms);
    return false;
  };
  std::vector<std::string> args = {"--api",   service_.URL(), "tts",    "--max-chars",
                                   "6",       "--jobs",       "2",      "-o",
                                   "out.mp3", "--subs",       "out.lrc"};
  RunResult r = RunZel({.args = args,
                        .env = env(),
                        .cwd = home_.Path().string(),
                        .stdinText = kArticle,
                        .signalWhen =
                            [&] {
                              // a finished piece, not a temporary one
                              bool one = cached().size() == 1;
                              // Both conditions are needed: one finished piece in the cache and
                              // three requests received mean that pieces 2 and 3 are both under
                              // way. An earlier signal would leave fewer pieces to keep, and the
                              // 3/4 below would not hold.
                              if (one && speaker.Order().size() == 3) signalled = true;
                              return signalled.load();
                            },
                        .signal = SIGINT});
  EXPECT_EQ(r.err, "已保存 3/4 段；再运行同一命令即可继续，不会重复计费；再按 Ctrl-C 立即退出\n");
  // 128 + 2, the usual status of a program ended by SIGINT.
  EXPECT_EQ(r.status, 130);
  std::vector<int> sent = speaker.Order();
  std::sort(sent.begin(), sent.end());
  EXPECT_EQ(sent, (std::vector<int>{1, 2, 3}));  // nothing sent after the Ctrl-C
  // The earlier out.mp3 keeps its content: an interrupted run does not open or replace its target.
  EXPECT_EQ(ReadFile(at("out.mp3")), "old");
  EXPECT_EQ(folder(home_.Path()), (std::vector<std::string>{"out.mp3"}));
  EXPECT_EQ(cached().size(), 3u);

  Speaker again(service_, cdn_, kPieces);
  RunResult rerun =
      RunZel({.args = args, .env = env(), .cwd = home_.Path().string(), .stdinText = kArticle});
  EXPECT_EQ(rerun.status, 0) << rerun.err;
  EXPECT_TRUE(rerun.err.starts_with("缓存里已有 3 段（共 4 段），不再付费\nsaved ")) << rerun.err;
  // The three pieces kept at the interrupt are used, so only piece 4 is synthesized, and the
  // joined file is complete.
  EXPECT_EQ(again.Order(), (std::vector<int>{4}));
  std::string joined = audioOf(ReadFile(at("out.mp3")).value_or(""));
  EXPECT_EQ(PiecesAndSilence(joined.substr(firstFrameLength(joined))).first,
            Frames(2, 'a') + Frames(3, 'b') + Frames(4, 'c') + Frames(5, 'd'));
}

TEST_F(ArticleTest, InterruptOfAStreamKeepsThePiecesInFlightToo) {
  Speaker speaker(service_, cdn_, kPieces);
  std::atomic<bool> signalled = false;
  speaker.intercept = [&](int piece, int, httplib::Response&) {
    if (piece == 1) return false;
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!signalled && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(200ms);
    return false;
  };
  RunResult r = RunZel(
      {.args = {"--api", service_.URL(), "tts", "--max-chars", "6", "--jobs", "2", "-o", "-"},
       .env = env(),
       .cwd = home_.Path().string(),
       .stdinText = kArticle,
       .signalWhen =
           [&] {
             if (cached().size() == 1 && speaker.Order().size() == 3) signalled = true;
             return signalled.load();
           },
       .signal = SIGINT});
  // A stream has no file to resume, but the pieces are kept in the cache in the same way, so the
  // message and the rerun are those of a file. The rerun writes the stream again from piece 1.
  EXPECT_EQ(r.err, "已保存 3/4 段；再运行同一命令即可继续，不会重复计费；再按 Ctrl-C 立即退出\n");
  EXPECT_EQ(r.status, 130);
  EXPECT_EQ(cached().size(), 3u);
  Speaker again(service_, cdn_, kPieces);
  RunResult rerun = tts({"--max-chars", "6", "-o", "-"}, kArticle);
  EXPECT_EQ(rerun.status, 0) << rerun.err;
  EXPECT_EQ(PiecesAndSilence(rerun.out).first,
            Frames(2, 'a') + Frames(3, 'b') + Frames(4, 'c') + Frames(5, 'd'));
  EXPECT_EQ(again.Order(), (std::vector<int>{4}));
}

TEST_F(ArticleTest, ADownloadThatFailedIsFetchedByItsURLOnTheRerun) {
  struct Case {
    const char* name;
    // The first run always gets a 403 for piece 2 after paying for it. If its URL works on the
    // rerun, only 3 and 4 are synthesized; if it answers 404 or 410, the audio can no longer be
    // had there and piece 2 is paid for once more.
    int rerunStatus;  // what the first URL answers on the rerun
    std::vector<int> wantPaid;
  } cases[] = {
      {"the URL still holds the audio", 200, {3, 4}},
      {"the URL is gone", 404, {2, 3, 4}},
      {"the URL is gone for good", 410, {2, 3, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A cache for each case, since the home folder is shared: the pieces finished by one case
    // would otherwise leave the next with nothing to fetch or pay.
    TempDir cache("zel-article-cache");
    auto e = env();
    e["ZEL_CACHE_DIR"] = cache.Path().string();
    auto run = [&] {
      return RunZel({.args = {"--api", service_.URL(), "tts", "--max-chars", "6", "--jobs", "1",
                              "-o", "out.mp3"},
                     .env = e,
                     .cwd = home_.Path().string(),
                     .stdinText = kArticle});
    };
    {
      Speaker speaker(service_, cdn_, kPieces);
      cdn_.Handle("GET", "/p2.mp3",
                  [](const httplib::Request&, httplib::Response& res) { res.status = 403; });
      RunResult r = run();
      // Two pieces are reported as kept although only one has audio: piece 1 by its file and piece
      // 2 by its URL.
      EXPECT_EQ(r.err, "zel: 第 2 段：下载失败：HTTP 403\n" + keptLine(2));
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(speaker.Order(), (std::vector<int>{1, 2}));
    }
    Speaker speaker(service_, cdn_, kPieces);
    std::atomic<int> firstURL = 0;
    cdn_.Handle("GET", "/p2.mp3", [&](const httplib::Request&, httplib::Response& res) {
      ++firstURL;
      res.status = c.rerunStatus;
      if (c.rerunStatus == 200) res.set_content(Frames(3, 'b'), "audio/mpeg");
    });
    // A new synthesis answers a new URL.
    speaker.intercept = [&](int piece, int, httplib::Response& res) {
      // Reached only when piece 2 is synthesized again, so the first case does not use it. The
      // other URL keeps `firstURL` a count of fetches from the old one.
      if (piece != 2) return false;
      res.set_content(R"({"url":")" + cdn_.URL() + R"(/p2-again.mp3"})", "application/json");
      return true;
    };
    cdn_.Handle("GET", "/p2-again.mp3", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(Frames(3, 'b'), "audio/mpeg");
    });
    RunResult r = run();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(firstURL.load(), 1) << "the kept URL is asked first, once";
    EXPECT_EQ(speaker.Order(), c.wantPaid);
    std::string joined = audioOf(ReadFile(at("out.mp3")).value_or(""));
    EXPECT_EQ(PiecesAndSilence(joined.substr(firstFrameLength(joined))).first,
              Frames(2, 'a') + Frames(3, 'b') + Frames(4, 'c') + Frames(5, 'd'));
  }
}

TEST_F(ArticleTest, ALaterRunForAnotherOutputPaysNothing) {
  {
    Speaker speaker(service_, cdn_, kPieces);
    RunResult r = tts({"--max-chars", "6", "-o", "a.mp3", "--subs", "a.srt"}, kArticle);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(speaker.Order().size(), 4u);
  }
  // Each piece under its key: the form version, the service, the voice, the
  // speed and the text.
  std::vector<std::string> want;
  for (const std::string& text : kPieces) {
    // A text field is written as t, its length in bytes, a colon and the text, so neighbouring
    // fields cannot run into each other: the first piece, 5 characters of 3 bytes, becomes "t15:"
    // and the text. If zel changes the form of its keys this test fails, as pieces cached earlier
    // would no longer be found.
    std::string key = "t2:v1t" + std::to_string(service_.URL().size()) + ":" + service_.URL() +
                      "t0:n1:1t" + std::to_string(text.size()) + ":" + text;
    want.push_back(zel::cache::EntryName(key).value_or(""));
  }
  // cached() lists names in sorted order, and the hashed names do not follow the order of the
  // pieces.
  std::sort(want.begin(), want.end());
  EXPECT_EQ(cached(), want);

  std::string audio = ReadFile(at("a.mp3")).value_or("");
  Speaker speaker(service_, cdn_, kPieces);
  // Counted before the two runs that find everything cached; the number must not have grown after
  // them.
  size_t balanceReads = service_.Requests("GET", "/api/v1/balance").size();
  RunResult vtt = tts({"--max-chars", "6", "-o", "a.mp3", "--subs", "a.vtt"}, kArticle);
  EXPECT_EQ(vtt.status, 0) << vtt.err;
  EXPECT_EQ(vtt.err, "缓存里已有 4 段（共 4 段），不再付费\nsaved " + std::to_string(audio.size()) +
                         " bytes to a.mp3\nsaved 4 cues to a.vtt\n");
  // The MP3 is made again from the cache and comes out identical to the byte.
  EXPECT_EQ(ReadFile(at("a.mp3")), audio);
  EXPECT_TRUE(ReadFile(at("a.vtt")).value_or("").starts_with("WEBVTT\n\n00:00:00.000 --> "));

  RunResult streamed = tts({"--max-chars", "6", "-o", "-"}, kArticle);
  EXPECT_EQ(streamed.status, 0) << streamed.err;
  EXPECT_EQ(PiecesAndSilence(streamed.out).first,
            Frames(2, 'a') + Frames(3, 'b') + Frames(4, 'c') + Frames(5, 'd'));
  EXPECT_EQ(speaker.Order(), std::vector<int>{}) << "a piece was paid for twice";
  EXPECT_EQ(service_.Requests("GET", "/api/v1/balance").size(), balanceReads)
      << "nothing to pay: no balance to read";
}

TEST_F(ArticleTest, AStreamCutShortIsFinishedPayingOnlyForWhatWasNeverSynthesized) {
  if (zel::test::UnderRunner()) GTEST_SKIP() << "the pipe is made by bash around zel";
  std::vector<int> first;
  {
    Speaker speaker(service_, cdn_, kPieces);
    speaker.intercept = [](int piece, int, httplib::Response&) {
      if (piece > 1) std::this_thread::sleep_for(300ms);  // head has gone by then
      return false;
    };
    RunResult r = zel::test::Run(
        {.args = {"-c", "\"$0\" \"$@\" | head -c 10 >/dev/null; exit \"${PIPESTATUS[0]}\"",
                  zel::test::ZelPath(), "--api", service_.URL(), "tts", "--max-chars", "6",
                  "--jobs", "1", "-o", "-"},
         .env = env(),
         .cwd = home_.Path().string(),
         .stdinText = kArticle,
         .program = "/bin/bash"});
    EXPECT_EQ(r.status, 0) << r.err;
    // How many pieces were sent before zel noticed that the reader had gone depends on timing, so
    // the exact list is kept here and the checks below are made relative to it.
    first = speaker.Order();
  }
  ASSERT_LT(first.size(), 4u) << "every piece was paid for before the reader left";
  EXPECT_EQ(cached().size(), first.size()) << "the pieces in flight are kept";
  Speaker speaker(service_, cdn_, kPieces);
  RunResult r = tts({"--max-chars", "6", "-o", "-"}, kArticle);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(PiecesAndSilence(r.out).first,
            Frames(2, 'a') + Frames(3, 'b') + Frames(4, 'c') + Frames(5, 'd'));
  // The two runs taken together must have asked for each piece exactly once: nothing twice, and
  // nothing left out.
  std::vector<int> both = first;
  std::vector<int> second = speaker.Order();
  both.insert(both.end(), second.begin(), second.end());
  std::sort(both.begin(), both.end());
  EXPECT_EQ(both, (std::vector<int>{1, 2, 3, 4})) << "each piece paid for once";
}

TEST_F(ArticleTest, NoCacheNeitherReadsNorWritesIt) {
  Speaker speaker(service_, cdn_, kPieces);
  RunResult plain = tts({"--max-chars", "6", "-o", "a.mp3", "--no-cache"}, kArticle);
  EXPECT_EQ(plain.status, 0) << plain.err;
  EXPECT_TRUE(plain.err.starts_with("saved ")) << plain.err;
  EXPECT_FALSE(fs::exists(cacheDir())) << "written";
  RunResult streamed = tts({"--max-chars", "6", "-o", "-", "--no-cache"}, kArticle);
  EXPECT_EQ(PiecesAndSilence(streamed.out).first,
            Frames(2, 'a') + Frames(3, 'b') + Frames(4, 'c') + Frames(5, 'd'));
  EXPECT_FALSE(fs::exists(cacheDir())) << "written";

  // Fills the cache on purpose. The run after it uses --no-cache with all four pieces there for
  // the taking, so any use of them shows in the count of syntheses.
  ASSERT_EQ(tts({"--max-chars", "6", "-o", "b.mp3"}, kArticle).status, 0);
  EXPECT_EQ(cached().size(), 4u);
  RunResult again = tts({"--max-chars", "6", "-o", "c.mp3", "--no-cache"}, kArticle);
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_TRUE(again.err.starts_with("saved ")) << again.err;
  // Four runs of four pieces each, of which three ran without the cache and one found it empty.
  EXPECT_EQ(speaker.Order().size(), 16u) << "a run without the cache took pieces from it";
  EXPECT_EQ(ReadFile(at("c.mp3")), ReadFile(at("a.mp3")));

  // Meanwhile the pieces wait for the join in a folder of the system's
  // temporary files, which goes with the run.
  fs::create_directory(at("tmp"));
  auto withTmp = env();
  // Points zel's scratch space at a folder the test can list. After the run nothing whose name
  // starts with "zel-" may remain in it.
  withTmp["TMPDIR"] = at("tmp").string();
  RunResult scratch = RunZel(
      {.args = {"--api", service_.URL(), "tts", "--max-chars", "6", "-o", "d.mp3", "--no-cache"},
       .env = withTmp,
       .cwd = home_.Path().string(),
       .stdinText = kArticle});
  EXPECT_EQ(scratch.status, 0) << scratch.err;
  EXPECT_EQ(ReadFile(at("d.mp3")), ReadFile(at("a.mp3")));
  // (Wine keeps a folder of its own there; Windows takes %TEMP%.)
  for (const std::string& name : folder(at("tmp"))) EXPECT_FALSE(name.starts_with("zel-")) << name;
}

TEST_F(ArticleTest, NoCacheWithoutAScratchFolderFailsBeforeAnyRequest) {
  // The local variable hides the member function of the same name, so the call needs `this->`.
  auto env = this->env();
  // A folder that does not exist, so the scratch folder cannot be made inside it. That has to come
  // out before the first request, because pieces paid for would have nowhere to wait for the join.
  env["TMPDIR"] = at("nowhere").string();
  RunResult r = RunZel(
      {.args = {"--api", service_.URL(), "tts", "--max-chars", "6", "-o", "d.mp3", "--no-cache"},
       .env = env,
       .cwd = home_.Path().string(),
       .stdinText = kArticle});
  EXPECT_TRUE(r.err.starts_with("zel: 下载失败：mkdir " + at("nowhere").string() + "/zel-pieces-"))
      << r.err;
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(service_.Requests().empty());
  EXPECT_FALSE(fs::exists(at("d.mp3")));
}

TEST_F(ArticleTest, LinkedFoldersAreNeverFollowed) {
  // The cache folder a link to a folder of the user's: refused before any request.
  fs::create_directory(at("mine"));
  WriteFile(at("mine/keep.txt"), "mine");
  // Set outright so that the umask does not matter. If zel followed the link and tightened the
  // folder's permissions as if it were its own, the check below would show it.
  fs::permissions(at("mine"), fs::perms(0755));
  fs::create_directory_symlink(at("mine"), cacheDir());
  RunResult r = tts({"--max-chars", "6", "-o", "a.mp3"}, kArticle);
  EXPECT_EQ(r.err,
            "zel: 缓存不可用：open " + cacheDir().string() + ": a symbolic link, not a folder\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(service_.Requests().empty());
  EXPECT_EQ(folder(at("mine")), (std::vector<std::string>{"keep.txt"}));
  EXPECT_EQ(fs::status(at("mine")).permissions(), fs::perms(0755));

  // An old parts folder that is a link: what it leads to stays as it was.
  fs::remove(cacheDir());
  const std::string part = "0123456789abcdef0123456789abcdef.mp3";
  // Named exactly like a part of an old run, so a clean-up that went through the link would take
  // it for zel's and delete it.
  WriteFile(at("mine/" + part), "a file of the user's");
  fs::create_directory_symlink(at("mine"), at("b.mp3.parts"));
  Speaker speaker(service_, cdn_, kPieces);
  RunResult finished = tts({"--max-chars", "6", "-o", "b.mp3"}, kArticle);
  EXPECT_EQ(finished.status, 0) << finished.err;
  EXPECT_EQ(folder(at("mine")), (std::vector<std::string>{part, "keep.txt"}));
  EXPECT_TRUE(fs::is_symlink(at("b.mp3.parts")));
}

TEST_F(ArticleTest, TwoRunsAtOncePayOnce) {
  Speaker speaker(service_, cdn_, kPieces);
  // Slow enough that the first run still has pieces in flight when the second one starts, so the
  // second cannot simply find them all in the cache.
  speaker.intercept = [](int, int, httplib::Response&) {
    std::this_thread::sleep_for(300ms);
    return false;
  };
  std::vector<std::string> args = {"--api", service_.URL(), "tts",  "--max-chars", "6", "--jobs",
                                   "2",     "-o",           "t.mp3"};
  auto run = [&] {
    return RunZel(
        {.args = args, .env = env(), .cwd = home_.Path().string(), .stdinText = kArticle});
  };
  auto first = std::async(std::launch::async, run);
  // The second starts once the first is paying for its pieces.
  auto deadline = std::chrono::steady_clock::now() + 10s;
  // Order() takes the Speaker's lock, so it can be polled here while the first run is served. The
  // deadline turns a run that sends nothing into a failure instead of an endless wait.
  while (speaker.Order().empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  ASSERT_FALSE(speaker.Order().empty()) << "the first run sent nothing";
  RunResult second = run();
  RunResult one = first.get();
  EXPECT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(second.status, 0) << second.err;
  std::vector<int> paid = speaker.Order();
  std::sort(paid.begin(), paid.end());
  // Both runs succeed and write the same target, yet each piece was requested once: what one run
  // is paying for, the other must wait for and take over.
  EXPECT_EQ(paid, (std::vector<int>{1, 2, 3, 4})) << "a piece was paid for twice";
  std::string joined = audioOf(ReadFile(at("t.mp3")).value_or(""));
  EXPECT_EQ(PiecesAndSilence(joined.substr(firstFrameLength(joined))).first,
            Frames(2, 'a') + Frames(3, 'b') + Frames(4, 'c') + Frames(5, 'd'));
}

}  // namespace
