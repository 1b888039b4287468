// zel tts on books through the real binary: Markdown, chaptered plain text
// in GB18030 and EPUB read as a listener hears them (what the service is
// sent shows it), chapters in the plan, the pronunciation list.
#include <gtest/gtest.h>
#include <minizip/zip.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "e2e/support/frames.hpp"
#include "e2e/support/run.hpp"
#include "e2e/support/texts.hpp"
#include "support/fake_service.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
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

// The big-endian number of four bytes at `at`.
uint32_t be32(std::string_view bytes, size_t at) {
  uint32_t n = 0;
  // Each step shifts the earlier bytes up, so 00 00 01 20 (hex) gives 0x120, that is 288. The cast
  // to unsigned char keeps a byte of 0x80 or more from being sign-extended over the bytes already
  // read. There is no bounds check, so the caller must know that four bytes follow `at`.
  for (size_t i = at; i < at + 4; ++i) n = n << 8 | static_cast<unsigned char>(bytes[i]);
  return n;
}

// An EPUB file of these entries (name, bytes), zipped by minizip.
void writeZip(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& files) {
  // The ASSERT macros return from this function only, which is why it returns void. A caller goes
  // on after a failure here, with the failure recorded against its test.
  zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  ASSERT_NE(zip, nullptr);
  for (const auto& [name, data] : files) {
    zip_fileinfo info{};
    // The EPUB container format wants an entry named mimetype that is stored, not deflated, and
    // comes first in the archive. The method is chosen here by name; the place is the caller's
    // job, since entries are written in the order of `files`.
    ASSERT_EQ(zipOpenNewFileInZip64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                    name == "mimetype" ? 0 : Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0),
              ZIP_OK);
    ASSERT_EQ(zipWriteInFileInZip(zip, data.data(), static_cast<unsigned>(data.size())), ZIP_OK);
    ASSERT_EQ(zipCloseFileInZip(zip), ZIP_OK);
  }
  ASSERT_EQ(zipClose(zip, nullptr), ZIP_OK);
}

// Runs zel against two local services: service_ answers the balance and synthesis requests and
// notes each text it is sent, and cdn_ serves the audio its answers point to. Tests write their
// input under home_, call tts(), then compare the output, the files and Sent(). The list of sent
// texts is not cleared between runs, so a test with several runs sees them all in order. Handlers
// and test body share sent_ and refused_, both guarded by mu_.
class BookTest : public testing::Test {
 protected:
  BookTest() {
    service_.Handle("GET", "/api/v1/balance", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"balance":100000,"unit":"字符"})", "application/json");
    });
    service_.Handle(
        "POST", "/api/v1/tts", [this](const httplib::Request& req, httplib::Response& res) {
          {
            std::lock_guard lock(mu_);
            // The text is noted before the refusal is decided, so a refused text appears in Sent()
            // as well.
            sent_.push_back(SentText(req.body));
            if (sent_.back() == refused_) {
              res.status = 400;
              res.set_content(R"({"error":"bad_request","message":"不合成"})", "application/json");
              return;
            }
          }
          // The address is put in when the request comes, from where cdn_ is listening. Every
          // accepted text gets the same address, so audio length depends on the number of pieces
          // and not on their words.
          res.set_content(R"({"url":")" + cdn_.URL() + R"(/a.mp3","request_id":"r","units":2})",
                          "application/json");
        });
    cdn_.Handle("GET", "/a.mp3", [](const httplib::Request&, httplib::Response& res) {
      // Three frames a piece, about 78 ms at 1152 samples a frame and 44100 Hz. The chapter test
      // below counts on this three to find where pieces end.
      res.set_content(Frames(3), "audio/mpeg");
    });
  }

  RunResult tts(std::vector<std::string> args, std::optional<std::string> input = std::nullopt) {
    // The global flag goes in front of the command and the test's own arguments after it. With one
    // job the requests come one after another, which is what lets tests compare Sent() with an
    // ordered list.
    args.insert(args.begin(), {"--api", service_.URL(), "tts", "--jobs", "1"});
    auto env = zel::test::BaseEnv();
    // Home and working folder are both the temporary folder, so a relative name in the arguments
    // and at(name) are the same file, and ~/.zel is the test's own.
    env["HOME"] = home_.Path().string();
    env["ZEL_API_KEY"] = "sk-env";
    return RunZel(
        {.args = args, .env = env, .cwd = home_.Path().string(), .stdinText = std::move(input)});
  }

  // The texts sent for synthesis, in order, and all of them together.
  std::vector<std::string> Sent() {
    // The copy is made under the lock, so the caller can go through it without holding mu_.
    std::lock_guard lock(mu_);
    return sent_;
  }
  std::string AllSent() {
    std::string all;
    // The bar follows each text, the last one too, so an expected string shows where one piece
    // ends and the next begins: two pieces read "a|b|".
    for (const std::string& text : Sent()) all += text + "|";
    return all;
  }

  fs::path at(const std::string& name) const { return home_.Path() / name; }

  TempDir home_{"zel-book"};
  FakeService service_;
  FakeService cdn_;
  // Guards sent_ and refused_. It must not be held while zel runs, because the synthesis handler
  // takes it for each request.
  std::mutex mu_;
  std::vector<std::string> sent_;
  std::string refused_;  // a text the service refuses
};

// One sample of each thing the reader treats specially: front matter, a heading, bold text, a
// link, a fenced code block, and a list item with a mail address and a bare URL.
const std::string kLesson =
    "---\ntitle: 不读\n---\n"
    "# 第一课 安装\n\n"
    "先看**官网**的说明：[官网](https://www.debian.org/)。\n\n"
    "```\nsudo apt install zel\n```\n\n"
    "- 有问题写信到 help@example.org 或看 https://example.org/faq 。\n";

TEST_F(BookTest, MarkdownIsSentAsTheRenderedPageReads) {
  WriteFile(at("lesson.md"), kLesson);
  RunResult r = tts({"-f", "lesson.md"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The heading is a piece of its own and the two paragraphs share the next one, joined by a line
  // break. The front matter and the code block leave nothing, the link leaves its words, and each
  // address goes with one of the spaces around it, so "到 … 或看" keeps a single space.
  EXPECT_EQ(AllSent(), "第一课 安装|先看官网的说明：官网。\n有问题写信到 或看 。|");
}

TEST_F(BookTest, CodeAndAddressesAreReadWhenAskedAndTheFormatCanBeForced) {
  WriteFile(at("lesson.txt"), kLesson);
  // The .txt name does not suggest Markdown, so only --format can make the ** marks go away here.
  RunResult r =
      tts({"-f", "lesson.txt", "--format", "markdown", "--code", "read", "--urls", "read"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string all = AllSent();
  EXPECT_NE(all.find("sudo apt install zel"), std::string::npos) << all;
  EXPECT_NE(all.find("help@example.org"), std::string::npos) << all;
  EXPECT_EQ(all.find("**"), std::string::npos) << all;
  // As plain text the markup is read as it is.
  WriteFile(at("lesson.md"), kLesson);
  // The dry run prints the text it would read, so the heading's # can be looked for in the output
  // without sending anything.
  r = tts({"--dry-run", "-f", "lesson.md", "--format", "text"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("# 第一课"), std::string::npos) << r.out;
  r = tts({"--dry-run", "-f", "lesson.md", "--format", "rtf"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("--format 必须是 text、markdown 或 epub"), std::string::npos) << r.err;
}

TEST_F(BookTest, ASectionHeadingGetsTheHeadingPause) {
  // "请注意：" ends in a clause mark, so only the Markdown says it is a
  // heading; each paragraph is a piece of its own at --max-chars 6.
  auto silence = [&](const std::string& markdown) {
    WriteFile(at("a.md"), markdown);
    // The paragraphs have 4, 4 and 5 characters, so no two of them fit together in 6. Both texts
    // therefore split alike, and only the pauses can differ.
    RunResult r = tts({"-f", "a.md", "--max-chars", "6", "-o", "a.mp3"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string file = ReadFile(at("a.mp3")).value_or("");
    // The tag is cut off first so that the count starts on a frame boundary.
    return PiecesAndSilence(std::string_view(file).substr(TagSize(file))).second;
  };
  size_t plain = silence("开始了。\n\n请注意：\n\n这是正文。\n");
  size_t heading = silence("开始了。\n\n### 请注意：\n\n这是正文。\n");
  // 0.7 s more after the heading: 26.8 frames of 26.1 ms.
  EXPECT_GE(heading, plain + 25);
  EXPECT_LE(heading, plain + 28);
}

// Three chapters, each a heading and one sentence, the last heading without a number. With the
// space counted the chapters have 6+6, 6+6 and 2+4 characters, which gives the 12, 12, 6 and the
// total of 30 in the plan below.
const std::string kNovel =
    "第一章 风起\n"
    "风从北方来。\n"
    "第二章 云涌\n"
    "云从海上来。\n"
    "尾声\n"
    "雨停了。\n";

TEST_F(BookTest, AChapteredNovelInGB18030IsPlannedByChapterAndNoPieceCrossesOne) {
  WriteFile(at("小说.txt"), Encoded(kNovel, "GB18030"));
  RunResult r = tts({"--dry-run", "-f", "小说.txt"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The plan's own lines first, then the chapters.
  EXPECT_NE(r.out.find("共 6 段，30 字（每段最多 500 字）\n预计音频时长约 8 秒\n"),
            std::string::npos)
      << r.out;
  // The minutes are rounded to one decimal. By share of the 8 seconds, 12 of 30 characters take
  // about 3.2 s, or 0.05 minutes, shown as 0.1, and 6 take about 1.6 s, shown as 0.0.
  EXPECT_TRUE(
      r.out.ends_with("章节\n"
                      "1     12 字  约 0.1 分钟  第一章 风起\n"
                      "2     12 字  约 0.1 分钟  第二章 云涌\n"
                      "3      6 字  约 0.0 分钟  尾声\n"))
      << r.out;
  // The encoding note goes to standard error, so it does not mix with the plan on standard output.
  EXPECT_EQ(r.err, "按 GB18030 编码读取\n");

  r = tts({"-f", "小说.txt", "-o", "小说.mp3"});
  ASSERT_EQ(r.status, 0) << r.err;
  // A heading followed by its text ends its piece: the pause after it is
  // made where the pieces meet.
  EXPECT_EQ(Sent(), (std::vector<std::string>{"第一章 风起", "风从北方来。", "第二章 云涌",
                                              "云从海上来。", "尾声", "雨停了。"}));
  // --chapter-pattern none: one chapter, and no chapter list.
  r = tts({"--dry-run", "-f", "小说.txt", "--chapter-pattern", "none"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("章节"), std::string::npos) << r.out;
}

TEST_F(BookTest, AJoinedNovelIsTaggedWithItsChaptersWhereTheyStart) {
  if (!fs::exists("/usr/bin/ffprobe")) GTEST_SKIP() << "ffprobe is not installed";
  WriteFile(at("小说.txt"), Encoded(kNovel, "GB18030"));
  RunResult r = tts({"-f", "小说.txt", "-o", "小说.mp3", "--artist", "某人", "--track", "2"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string file = ReadFile(at("小说.mp3")).value_or("");
  size_t tag = TagSize(file);
  ASSERT_GT(tag, 0u);
  // The Info frame right after the tag counts the audio's bytes, not the tag's.
  std::string_view audio = std::string_view(file).substr(tag);
  // A missing "Info" fails the check too, since npos is larger than any frame.
  size_t info = audio.find("Info");
  ASSERT_LT(info, kFrameBytes);
  // The two low flag bits say that the frame count and the byte count are both there. They follow
  // the name and the flags in that order, four bytes each, which puts the byte count at offset 12;
  // without the frame count it would be at 8.
  ASSERT_EQ(be32(audio, info + 4) & 3, 3u);
  EXPECT_EQ(be32(audio, info + 12), audio.size());
  // A chapter starts where its first piece's join silence does: after the
  // last frame of the chapter before (three frames a piece; pieces 1-2,
  // 3-4 and 5-6 are the chapters).
  std::vector<uint64_t> startMs = {0};
  int marked = 0;
  // The walk starts one frame in to pass the Info frame, and n counts the audio frames after it. A
  // frame ending in 'a' is one of the service's, not silence. Two pieces of three frames make 6
  // and four make 12, the last frames of chapters one and two. `marked` grows only on such frames,
  // because && stops at the first false test, and the comparison with 12 sees the value already
  // raised.
  for (size_t at = kFrameBytes, n = 0; at + kFrameBytes <= audio.size(); at += kFrameBytes, ++n)
    if (audio[at + kFrameBytes - 1] == 'a' && (++marked == 6 || marked == 12))
      startMs.push_back((n + 1) * 1152 * 1000 / 44100);
  ASSERT_EQ(startMs.size(), 3u);

  RunResult probe = zel::test::Run({.args = {"-v", "error", "-show_chapters", "-show_format", "-of",
                                             "json", at("小说.mp3").string()},
                                    .program = "/usr/bin/ffprobe"});
  ASSERT_EQ(probe.status, 0) << probe.err;
  // Parsing without exceptions turns bad output into a discarded value, so the next check can fail
  // with the output shown.
  auto json = nlohmann::json::parse(probe.out, nullptr, false);
  ASSERT_FALSE(json.is_discarded()) << probe.out;
  const auto& chapters = json.at("chapters");
  ASSERT_EQ(chapters.size(), 3u) << probe.out;
  const std::vector<std::string> titles = {"第一章 风起", "第二章 云涌", "尾声"};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(titles[i]);
    EXPECT_EQ(chapters[i]["tags"].value("title", ""), titles[i]);
    // ffprobe gives start and end in the chapter's time base, milliseconds for ID3 chapters, so
    // they compare directly with startMs. The default of -1 is no possible start, so a missing
    // field fails even for the first chapter, which starts at 0.
    EXPECT_EQ(chapters[i].value("start", -1), static_cast<int>(startMs[i]));
    // Chapters must meet without a gap. The last one has no follower, so its end is checked
    // against the length of the file instead.
    if (i < 2) {
      EXPECT_EQ(chapters[i].value("end", -1), static_cast<int>(startMs[i + 1]));
    }
  }
  double seconds = std::stod(json.at("format").value("duration", "0"));
  // 0.03 s is a little more than one frame of 26 ms.
  EXPECT_NEAR(chapters[2].value("end", 0) / 1000.0, seconds, 0.03) << probe.out;
  const auto& tags = json.at("format").at("tags");
  // Neither --title nor --album was given, so both come from the file name without its extension.
  EXPECT_EQ(tags.value("title", ""), "小说");
  EXPECT_EQ(tags.value("album", ""), "小说");
  EXPECT_EQ(tags.value("artist", ""), "某人");
  EXPECT_EQ(tags.value("track", ""), "2");
  // TSSE names zel as --version does.
  std::string version = RunZel({.args = {"--version"}}).out;
  ASSERT_TRUE(version.starts_with("zel ") && version.ends_with("\n")) << version;
  EXPECT_EQ(tags.value("encoder", ""), version.substr(0, version.size() - 1));
}

// The format tags of an MP3 file as ffprobe reads them.
nlohmann::json formatTags(const fs::path& file) {
  RunResult probe =
      zel::test::Run({.args = {"-v", "error", "-show_format", "-of", "json", file.string()},
                      .program = "/usr/bin/ffprobe"});
  // EXPECT, since this function returns a value.
  EXPECT_EQ(probe.status, 0) << probe.err;
  auto json = nlohmann::json::parse(probe.out, nullptr, false);
  if (json.is_discarded() || !json.contains("format")) return {};
  // A file without tags gives an empty object, on which value() returns the caller's default.
  return json["format"].value("tags", nlohmann::json::object());
}

TEST_F(BookTest, SplitByChaptersGivesATaggedFileEachWithSubtitlesAndAPlaylist) {
  if (!fs::exists("/usr/bin/ffprobe")) GTEST_SKIP() << "ffprobe is not installed";
  WriteFile(at("小说.txt"), Encoded(kNovel, "GB18030"));
  RunResult r = tts({"-f", "小说.txt", "-o", "joined.mp3"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Taken before the split run, so that any text sent again would make the later list longer than
  // this one.
  std::vector<std::string> joined = Sent();
  r = tts(
      {"-f", "小说.txt", "--split", "chapters", "-o", "书/", "--subs", "srt", "--album", "全集"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The same pieces in both modes: the joined run's, kept in the cache, so
  // the split one pays for none again.
  EXPECT_EQ(Sent(), joined);
  EXPECT_NE(r.err.find("缓存里已有 6 段（共 6 段），不再付费\n"), std::string::npos) << r.err;
  const std::vector<std::string> names = {"01 第一章 风起", "02 第二章 云涌", "03 尾声"};
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(at("书")))
    files.push_back(entry.path().filename().string());
  // A directory is listed in no fixed order, so the names are sorted before they are compared.
  // Comparing the whole list also catches files left over in the folder.
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"01 第一章 风起.mp3", "01 第一章 风起.srt",
                                             "02 第二章 云涌.mp3", "02 第二章 云涌.srt",
                                             "03 尾声.mp3", "03 尾声.srt", "playlist.m3u8"}));
  const std::vector<std::string> titles = {"第一章 风起", "第二章 云涌", "尾声"};
  std::string playlist = "#EXTM3U\n";
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(names[i]);
    nlohmann::json tags = formatTags(at("书") / (names[i] + ".mp3"));
    EXPECT_EQ(tags.value("title", ""), titles[i]);
    // A split file's track carries the total as well, for example 1/3.
    EXPECT_EQ(tags.value("track", ""), std::to_string(i + 1) + "/3");
    EXPECT_EQ(tags.value("album", ""), "全集");
    // Each chapter's subtitles start with its heading, at its own start.
    std::string srt = ReadFile(at("书") / (names[i] + ".srt")).value_or("");
    EXPECT_TRUE(srt.starts_with("1\n00:00:00,000 --> ")) << srt;
    EXPECT_NE(srt.find(titles[i]), std::string::npos) << srt;
    std::string audio = ReadFile(at("书") / (names[i] + ".mp3")).value_or("");
    // The length is worked out from the bytes: without the tag, divided by the frame size, less
    // one for the Info frame, which holds no sound. A file of 41 frames has 40 of audio, 40 × 1152
    // / 44100 = 1.04 s, and the playlist says 1.
    double seconds =
        static_cast<double>((audio.size() - TagSize(audio)) / kFrameBytes - 1) * 1152 / 44100;
    playlist += "#EXTINF:" + std::to_string(std::lround(seconds)) + "," + titles[i] + "\n" +
                names[i] + ".mp3\n";
  }
  EXPECT_EQ(ReadFile(at("书/playlist.m3u8")).value_or(""), playlist);
  // No 书.parts is left beside the folder once the run has succeeded.
  EXPECT_FALSE(fs::exists(at("书.parts")));

  // Without -o there is no folder to write the chapters to, so the run is refused.
  r = tts({"-f", "小说.txt", "--split", "chapters", "--subs", "srt"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("--split chapters 需要从文件或标准输入读入长文，并用 -o 指定文件夹"),
            std::string::npos)
      << r.err;
  // Each chapter gets its own subtitle file, so --subs must be a format here and a single file
  // name is refused.
  r = tts({"-f", "小说.txt", "--split", "chapters", "-o", "书/", "--subs", "a.srt"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("--split chapters 时 --subs 给字幕格式"), std::string::npos) << r.err;
}

TEST_F(BookTest, TagsNeedABookWrittenToAFile) {
  WriteFile(at("a.txt"), "风从北方来。\n");
  // The three ways of having no book file: no -o at all, output to standard output, and a text
  // given as an argument. Each list needs at least three words, because the trace below reads the
  // first three.
  for (std::vector<std::string> args : {std::vector<std::string>{"-f", "a.txt", "--title", "书"},
                                        {"-f", "a.txt", "-o", "-", "--artist", "某人"},
                                        {"风从北方来。", "-o", "a.mp3", "--track", "1"}}) {
    SCOPED_TRACE(args[0] + " " + args[1] + " " + args[2]);
    RunResult r = tts(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("只用于用 -o 写入文件的长文"), std::string::npos) << r.err;
  }
  WriteFile(at("cover.gif"), "GIF89a....");
  RunResult r = tts({"-f", "a.txt", "-o", "a.mp3", "--cover", "cover.gif"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("封面 cover.gif："), std::string::npos) << r.err;
  // Covers all four runs above: each was refused before even the balance was asked for.
  EXPECT_TRUE(service_.Requests().empty());
}

TEST_F(BookTest, TheLexiconChangesWhatIsSentAndNotTheSubtitles) {
  WriteFile(at("a.txt"), "我在重庆长大。\n");
  // The # line is a comment. Two entries match in the same sentence, so both replacements have to
  // be made.
  WriteFile(at("lex.txt"), "# 地名\n重庆=崇庆\n长大=掌大\n");
  RunResult r = tts({"-f", "a.txt", "--lexicon", "lex.txt", "-o", "a.mp3", "--subs", "a.srt"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Sent(), std::vector<std::string>{"我在崇庆掌大。"});
  // The subtitles keep the author's words, although the service was sent the replaced ones.
  std::string srt = ReadFile(at("a.srt")).value_or("");
  EXPECT_NE(srt.find("我在重庆长大。"), std::string::npos) << srt;

  // Without --lexicon, the one in ~/.zel is used; a positional text is
  // never changed.
  fs::create_directories(at(".zel"));
  // This list has only the first entry, so 长大 staying as it is shows that the home list was used
  // and not lex.txt.
  WriteFile(at(".zel/lexicon.txt"), "重庆=崇庆\n");
  r = tts({"-f", "a.txt"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = tts({"我在重庆长大。"});
  ASSERT_EQ(r.status, 0) << r.err;
  // One text for each of the three runs, in order.
  EXPECT_EQ(Sent(),
            (std::vector<std::string>{"我在崇庆掌大。", "我在崇庆长大。", "我在重庆长大。"}));
}

TEST_F(BookTest, APieceIsKeptUnderWhatItSends) {
  WriteFile(at("a.txt"), "我在重庆长大。后来去了北京。\n");
  WriteFile(at("lex.txt"), "重庆=崇庆\n");
  {
    std::lock_guard lock(mu_);
    refused_ = "后来去了北京。";
  }
  // The second sentence is refused with status 400, so the run fails with only the first piece
  // done.
  RunResult r = tts({"-f", "a.txt", "--lexicon", "lex.txt", "-o", "a.mp3"});
  ASSERT_EQ(r.status, 1) << r.err;
  // The first piece is kept for what was sent, so the same list finds it
  // and a run without it, which would send another text, does not.
  r = tts({"--dry-run", "-f", "a.txt", "--lexicon", "lex.txt", "-o", "a.mp3"});
  EXPECT_NE(r.out.find("缓存里已有 1 段（共 2 段）"), std::string::npos) << r.out;
  // The list is named but holds no entries, so nothing is replaced and 重庆 would be sent as
  // written.
  WriteFile(at("empty.txt"), "# 无\n");
  r = tts({"--dry-run", "-f", "a.txt", "--lexicon", "empty.txt", "-o", "a.mp3"});
  EXPECT_NE(r.out.find("缓存里已有 0 段（共 2 段）"), std::string::npos) << r.out;
}

TEST_F(BookTest, ABadLexiconLineFailsBeforeAnyRequest) {
  WriteFile(at("a.txt"), "我在重庆长大。\n");
  // The second line has no = sign. The message counts lines from 1.
  WriteFile(at("lex.txt"), "重庆=崇庆\n长大\n");
  RunResult r = tts({"-f", "a.txt", "--lexicon", "lex.txt", "-o", "a.mp3"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("发音表第 2 行格式不对"), std::string::npos) << r.err;
  EXPECT_TRUE(service_.Requests().empty());
  // A named list that is not there is an error too, not a silent default.
  r = tts({"-f", "a.txt", "--lexicon", "missing.txt"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("读取发音表失败"), std::string::npos) << r.err;
  EXPECT_TRUE(service_.Requests().empty());
}

TEST_F(BookTest, AReadingThatPassesTheServiceLimitIsRefused) {
  std::string text;
  for (int i = 0; i < 40; ++i) text += "重";
  WriteFile(at("a.txt"), text + "\n");
  // The text is only 40 characters, well inside the 500 of a piece, but each becomes 60 letters:
  // 40 × 60 = 2400, over the 2000 the service takes. The limit therefore has to be checked after
  // the replacement.
  WriteFile(at("lex.txt"), "重=" + std::string(60, 'B') + "\n");
  RunResult r = tts({"-f", "a.txt", "--lexicon", "lex.txt"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("按发音表替换后有 2400 字，超过服务每次最多合成的 2000 字"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(service_.Requests().empty());
}

TEST_F(BookTest, AnEPUBIsReadWithoutItsMarkup) {
  // The nav page is in the manifest but not in the spine, so it gives chapter titles without being
  // part of the reading order.
  const std::string opf = R"(<?xml version="1.0"?>
<package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="id">
  <metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:identifier id="id">x</dc:identifier>
    <dc:title>风的书</dc:title></metadata>
  <manifest>
    <item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>
    <item id="c1" href="c1.xhtml" media-type="application/xhtml+xml"/>
    <item id="c2" href="c2.xhtml" media-type="application/xhtml+xml"/>
  </manifest>
  <spine><itemref idref="c1"/><itemref idref="c2"/></spine>
</package>)";
  // Each page carries a head title that must not be read; it would show up in the exact list of
  // sent texts at the end.
  auto page = [](const std::string& body) {
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops">
<head><title>不读</title></head><body>)" +
           body + "</body></html>";
  };
  const std::string nav =
      page(R"(<nav epub:type="toc"><ol><li><a href="c1.xhtml">第一章 风起</a></li>)"
           R"(<li><a href="c2.xhtml">第二章 云涌</a></li></ol></nav>)");
  // The mimetype entry is first, as the format asks. The first chapter holds the hard cases: a
  // ruby reading and a note reference, both of which must vanish, and bold text, which must not
  // break the sentence.
  writeZip(
      at("书.epub"),
      {{"mimetype", "application/epub+zip"},
       {"META-INF/container.xml",
        R"(<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles></container>)"},
       {"OEBPS/content.opf", opf},
       {"OEBPS/nav.xhtml", nav},
       {"OEBPS/c1.xhtml", page("<h1>第一章 风起</h1><p><b>风</b>从<ruby>北<rt>běi</rt></ruby>方来。"
                               "<a epub:type=\"noteref\" href=\"#n1\">1</a></p>")},
       {"OEBPS/c2.xhtml", page("<h1>第二章 云涌</h1><p>云从<i>海上</i>来。</p>")}});
  RunResult r = tts({"--dry-run", "-f", "书.epub"});
  ASSERT_EQ(r.status, 0) << r.err;
  // 12 characters a chapter, the same as in the plain text novel, so neither the pinyin nor the
  // note number was counted.
  EXPECT_TRUE(
      r.out.ends_with("章节\n1     12 字  约 0.1 分钟  第一章 风起\n"
                      "2     12 字  约 0.1 分钟  第二章 云涌\n"))
      << r.out;
  r = tts({"-f", "书.epub"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Sent(), (std::vector<std::string>{"第一章 风起", "风从北方来。", "第二章 云涌",
                                              "云从海上来。"}));
}

}  // namespace
