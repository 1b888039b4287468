// The text splitter: decoding file bytes, normalising, sentence endings,
// packing into pieces and cues with their cut rules, and the preview.
#include "split/split.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "platform/platform.hpp"

namespace zel::split {
namespace {

using namespace std::string_literals;

// Both marks are kept as bytes so that the Pack cases can glue them to a base character and check
// that no cut falls between the two.
constexpr std::string_view kAcute = "\xCC\x81";  // U+0301 COMBINING ACUTE ACCENT
constexpr std::string_view kZWJ = "\xE2\x80\x8D";

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so each character counts
// once, by its lead byte: "中文" is six bytes, two of them leads, giving 2. The count holds only for
// valid UTF-8, since a stray lead byte would count as a character too. It is worked out apart from
// the splitter, which is what makes it a check on the `chars` fields.
size_t codePoints(std::string_view text) {
  size_t n = 0;
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// The system's conversions, as the article uses them.
Result<std::optional<std::string>> systemConvert(std::string_view bytes, Encoding from) {
  // Everything but kBig5 is converted as GB18030, so a new encoding that goes through the
  // converter needs its own branch here.
  Result<std::string> got = platform::ConvertToUTF8(
      bytes, from == Encoding::kBig5 ? platform::Charset::kBig5 : platform::Charset::kGB18030);
  if (got) return std::move(*got);
  // The converter has three outcomes that must stay apart: the text, nullopt when the bytes do not
  // belong to the charset, and an error when the conversion itself could not be done. Bad bytes
  // become a message naming a line, while an error is passed on as it is, so this test has to come
  // before the error is moved out.
  if (got.error().Find<platform::NotInCharset>()) return std::nullopt;
  return std::unexpected(std::move(got.error()));
}

// Each row gives either a text with the name of its encoding or the full error message. Comparing
// whole messages pins both the line number and the list of encodings that were tried.
TEST(SplitDecode, ReadsEachEncodingAndNamesTheLineOfABadByte) {
  struct Case {
    std::string name, bytes;
    Encoding asked;
    std::string want, wantEncoding, wantError;
    // Stands last with a default so that only the rows where Decode had to guess need to spell it
    // out.
    bool wantGuessed = false;
  };
  const auto kAuto = Encoding::kAuto, kUTF8 = Encoding::kUTF8, kUTF16 = Encoding::kUTF16,
             kGB = Encoding::kGB18030, kBig5 = Encoding::kBig5;
  // Rows with zero bytes need the `s` suffix, because a std::string made from a plain literal
  // stops at the first zero. Some literals are split after "\xFE" because a following "a" or "A"
  // would be read as a further hex digit. The BOM-less UTF-16 rows turn on which side of the byte
  // pairs holds the zeros: 4E00 000A 4E8C 000A 0061 000A 0062 000A has six high zeros against one
  // low and is big-endian, while 4E00 000A 4E00 0061 has two against two and stays UTF-8.
  const Case cases[] = {
      {"UTF-8 as it is", "中文 abc\n", kAuto, "中文 abc\n", "UTF-8", ""},
      {"empty", "", kAuto, "", "UTF-8", ""},
      {"UTF-8 BOM dropped", "\xEF\xBB\xBF中", kAuto, "中", "UTF-8", ""},
      {"a BOM alone", "\xEF\xBB\xBF", kAuto, "", "UTF-8", ""},
      {"UTF-16LE",
       "\xFF\xFE"
       "A\0\x2D\x4E\n\0"s,
       kAuto, "A中\n", "UTF-16LE", ""},
      {"UTF-16BE",
       "\xFE\xFF"
       "\0A\x4E\x2D"s,
       kAuto, "A中", "UTF-16BE", ""},
      {"UTF-16LE surrogate pair", "\xFF\xFE\x3D\xD8\x00\xDE"s, kAuto, "\xF0\x9F\x98\x80",
       "UTF-16LE", ""},
      {"UTF-16BE surrogate pair", "\xFE\xFF\xD8\x3D\xDE\x00"s, kAuto, "\xF0\x9F\x98\x80",
       "UTF-16BE", ""},
      {"UTF-16 BOM alone", "\xFE\xFF", kAuto, "", "UTF-16BE", ""},
      {"lone low surrogate on line 3 (CRLF, LF)",
       "\xFF\xFE"
       "a\0\r\0\n\0b\0\n\0\x00\xDC"s,
       kAuto, "", "", "第 3 行不是有效的 UTF-16 文本，请把文件存为 UTF-8"},
      {"high surrogate before a letter", "\xFE\xFF\xD8\x3D\x00\x41"s, kAuto, "", "",
       "第 1 行不是有效的 UTF-16 文本，请把文件存为 UTF-8"},
      {"high surrogate at the end", "\xFF\xFE\x3D\xD8", kAuto, "", "",
       "第 1 行不是有效的 UTF-16 文本，请把文件存为 UTF-8"},
      {"odd last byte",
       "\xFF\xFE"
       "a\0\n\0b"s,
       kAuto, "", "", "第 2 行不是有效的 UTF-16 文本，请把文件存为 UTF-8"},
      {"Latin-1 byte on line 3, neither UTF-8 nor GB18030", "one\ntwo\ncaf\xE9\n", kAuto, "", "",
       "第 3 行不是有效的 UTF-8 或 GB18030 文本，请把文件存为 UTF-8"},
      {"Latin-1 byte on line 3 as UTF-8", "one\ntwo\ncaf\xE9\n", kUTF8, "", "",
       "第 3 行不是有效的 UTF-8 文本，请把文件存为 UTF-8"},
      {"CRLF counts once", "a\r\nb\r\n\xFF", kUTF8, "", "",
       "第 3 行不是有效的 UTF-8 文本，请把文件存为 UTF-8"},
      {"CR alone ends a line", "a\rb\r\xE4\xB8", kUTF8, "", "",
       "第 3 行不是有效的 UTF-8 文本，请把文件存为 UTF-8"},
      {"sequence cut short before a line break", "中\xE4\xB8\n", kUTF8, "", "",
       "第 1 行不是有效的 UTF-8 文本，请把文件存为 UTF-8"},
      {"overlong", "\xC0\xAF", kUTF8, "", "", "第 1 行不是有效的 UTF-8 文本，请把文件存为 UTF-8"},
      {"surrogate in UTF-8 after a UTF-8 BOM, which rules out a guess",
       "\xEF\xBB\xBF"
       "x\n\xED\xA0\x80",
       kAuto, "", "", "第 2 行不是有效的 UTF-8 文本，请把文件存为 UTF-8"},
      // Without a BOM: GB18030, UTF-16 by its zero bytes.
      {"GBK file", "\xD6\xD0\xCE\xC4\r\n", kAuto, "中文\r\n", "GB18030", "", true},
      {"GB18030 asked for", "\xD6\xD0\xCE\xC4", kGB, "中文", "GB18030", ""},
      {"Big5 asked for", "\xA7\x41\xA6\x6E\xA1\x41\xA5\x40\xAC\xC9\xA1\x43", kBig5, "你好，世界。",
       "Big5", ""},
      {"UTF-16LE without a BOM", "A\0\x2D\x4E\n\0"s, kAuto, "A中\n", "UTF-16LE", "", true},
      {"UTF-16BE without a BOM", "\0A\x4E\x2D\0\n"s, kAuto, "A中\n", "UTF-16BE", "", true},
      {"zeros on both sides are not UTF-16", "a\0\0b"s, kAuto, "a\0\0b"s, "UTF-8", ""},
      {"UTF-16BE without a BOM, U+4E00 has a zero on the other side",
       "\x4E\x00\0\n\x4E\x8C\0\n\0a\0\n\0b\0\n"s, kAuto, "一\n二\na\nb\n", "UTF-16BE", "", true},
      {"zeros on one side but not twice the other's", "\x4E\x00\0\n\x4E\x00\0a"s, kAuto,
       "\x4E\x00\0\n\x4E\x00\0a"s, "UTF-8", ""},
      {"UTF-16 asked for, no BOM and no zero: LE", "\x2D\x4E\x87\x65", kUTF16, "中文", "UTF-16LE",
       ""},
      {"UTF-16 asked for, its BOM decides", "\xFE\xFF\x4E\x2D", kUTF16, "中", "UTF-16BE", ""},
      // Neither: the later of the two bad lines.
      {"bad as UTF-8 on line 1, as GB18030 on line 3", "\xD6\xD0\n\xCE\xC4\n\xD6 \n", kAuto, "", "",
       "第 3 行不是有效的 UTF-8 或 GB18030 文本，请把文件存为 UTF-8"},
      {"bad as GB18030 on line 1, as UTF-8 on line 2", "中\n\xFF", kAuto, "", "",
       "第 2 行不是有效的 UTF-8 或 GB18030 文本，请把文件存为 UTF-8"},
      {"zero bytes on one side, bad UTF-16", "\x3D\xD8\x61\x00\xD6\x20"s, kAuto, "", "",
       "第 1 行不是有效的 UTF-8、UTF-16 或 GB18030 文本，请把文件存为 UTF-8"},
      // The wrong encoding asked for.
      {"a GB18030 file read as UTF-8", "\xD6\xD0\xCE\xC4", kUTF8, "", "",
       "第 1 行不是有效的 UTF-8 文本，请把文件存为 UTF-8"},
      {"GB18030 asked for, bad on line 3 (CRLF)", "a\r\nb\r\n\xD6 ", kGB, "", "",
       "第 3 行不是有效的 GB18030 文本，请把文件存为 UTF-8"},
      {"GB18030 asked for, cut short on the last line", "\xD6\xD0\n\xD6\xD0\n\xD6", kGB, "", "",
       "第 3 行不是有效的 GB18030 文本，请把文件存为 UTF-8"},
      {"Big5 asked for, GB18030 four-byte form on line 2", "\xA4\xA4\n\x94\x39\xFC\x36\n\xA4\xA4",
       kBig5, "", "", "第 2 行不是有效的 Big5 文本，请把文件存为 UTF-8"},
      {"UTF-16 asked for, odd length", "a\0b"s, kUTF16, "", "",
       "第 1 行不是有效的 UTF-16 文本，请把文件存为 UTF-8"},
      {"UTF-8 asked for, a UTF-16 BOM",
       "\xFF\xFE"
       "a\0"s,
       kUTF8, "", "", "第 1 行不是有效的 UTF-8 文本，请把文件存为 UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = Decode(c.bytes, systemConvert, c.asked);
    // An empty wantError means that decoding must succeed, so a row that expects a failure must
    // give its message.
    if (c.wantError.empty()) {
      // Has to be an ASSERT, as the lines below read the value. It leaves the whole test, so a
      // failure here also skips the remaining rows.
      ASSERT_TRUE(got) << got.error().Text();
      EXPECT_EQ(got->text, c.want);
      EXPECT_EQ(got->encoding, c.wantEncoding);
      EXPECT_EQ(got->guessed, c.wantGuessed);
    } else {
      // The text is read only when the assertion fails, which is when there is a value to read.
      // Past this line the result surely holds an error.
      ASSERT_FALSE(got) << got->text;
      EXPECT_EQ(got.error().Text(), c.wantError);
    }
  }
}

// Not in the Windows build's run under Wine, which lacks GB18030's code page.
TEST(SplitDecode, GuessesGB18030WithItsFourByteForms) {
  // C4 E3 is not valid UTF-8, since E3 cannot continue a sequence, and the input has no zero byte
  // to suggest UTF-16, so GB18030 is what is left to guess. The last four bytes, 94 39 FC 36, are
  // a single character, U+1F600, which the two-byte forms cannot express.
  auto got =
      Decode("\xC4\xE3\xBA\xC3\xA3\xAC\xCA\xC0\xBD\xE7\xA1\xA3\n\x94\x39\xFC\x36", systemConvert);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->text, "你好，世界。\n\xF0\x9F\x98\x80");
  EXPECT_EQ(got->encoding, "GB18030");
  EXPECT_TRUE(got->guessed);
}

// A converter that fails must not be mistaken for bytes that do not fit the charset: its own
// message has to come out, not one that blames a line of the file.
TEST(SplitDecode, AConverterThatCannotWorkStopsTheDecoding) {
  // Returns an error, not nullopt; nullopt would mean that the bytes are not in the charset and
  // would lead to the message with a line number.
  Converter broken = [](std::string_view, Encoding) -> Result<std::optional<std::string>> {
    return Fail("无法转换 GB18030 编码");
  };
  // D6 D0 is not valid UTF-8, so kAuto reaches the converter as surely as a direct request for
  // GB18030 does.
  for (Encoding asked : {Encoding::kAuto, Encoding::kGB18030}) {
    auto got = Decode("\xD6\xD0", broken, asked);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Text(), "无法转换 GB18030 编码");
  }
  // UTF-8 never asks the converter.
  auto utf8 = Decode("中", broken);
  // The same failing converter is passed in, so success here shows that valid UTF-8 is settled
  // without it.
  ASSERT_TRUE(utf8) << utf8.error().Text();
  EXPECT_EQ(utf8->text, "中");
}

// Names match whatever their case but otherwise exactly: a trailing blank is enough to refuse
// "utf-8 ". GBK and GB2312 both map to kGB18030, which covers their characters, so no separate
// encodings are needed for them.
TEST(SplitDecode, EncodingNames) {
  struct Case {
    std::string name;
    std::optional<Encoding> want;
  };
  const Case cases[] = {
      {"utf-8", Encoding::kUTF8},      {"UTF8", Encoding::kUTF8},
      {"utf-16", Encoding::kUTF16},    {"Utf16", Encoding::kUTF16},
      {"gb18030", Encoding::kGB18030}, {"GBK", Encoding::kGB18030},
      {"gb2312", Encoding::kGB18030},  {"BIG5", Encoding::kBig5},
      {"latin1", std::nullopt},        {"", std::nullopt},
      {"utf-8 ", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Compares optionals, so an unknown name must give nullopt and not some default encoding.
    EXPECT_EQ(EncodingNamed(c.name), c.want);
  }
}

// Covers the whole clean-up in one pass: which line breaks join, with or without a space, which
// ones end a paragraph, and what is dropped.
TEST(SplitNormalize, LinesJoinIntoParagraphs) {
  struct Case {
    std::string name, in, want;
  };
  // At a soft wrap, one CJK neighbour is enough to join without a space. Quotes are skipped when
  // looking for that neighbour, so “你好”\n“再见” is judged by 好 and 再. In the row of controls, the
  // tab counts as a blank and becomes a space, while the other controls vanish without leaving
  // one. A dropped paragraph also takes its break along, so 一。 and 二。 end up one line break apart.
  const Case cases[] = {
      {"CRLF and CR are line breaks", "one\r\ntwo\rthree", "one two three"},
      {"English soft wrap", "a long\nline", "a long line"},
      {"Chinese soft wrap", "第一行\n第二行", "第一行第二行"},
      {"CJK before the wrap is enough", "中文\nEnglish", "中文English"},
      {"CJK after the wrap is enough", "English\n中文", "English中文"},
      {"full-width punctuation is CJK", "Hello，\nworld", "Hello，world"},
      {"quotes are looked past", "“你好”\n“再见”", "“你好”“再见”"},
      {"ASCII quotes around Latin", "\"hi\"\n\"bye\"", "\"hi\" \"bye\""},
      {"digits are no CJK", "3.14\n2.71", "3.14 2.71"},
      {"Hangul keeps its blanks", "안녕하세요\n반갑습니다", "안녕하세요 반갑습니다"},
      {"a blank line ends a paragraph", "一\n\n二", "一\n二"},
      {"lines of blanks count as blank", "a\n \t\n\u3000\u3000\n\n b", "a\nb"},
      {"U+2029 ends a paragraph, U+2028 a line", "a\u2028b\u2029c", "a b\nc"},
      {"runs of blanks become one space", "a  \t b\u00A0\u00A0c\u3000d", "a b c d"},
      {"paragraphs are trimmed", "  a  \n  b  \n\n\u3000\u3000第二段\u3000", "a b\n第二段"},
      {"controls are dropped",
       "a\x01"
       "b\x7F"
       "c\u0085d\u009B"
       "e\x0C"
       "f\tg\uFEFFh",
       "abcdef gh"},
      {"bytes that are not UTF-8 are dropped",
       "a\xFF"
       "b",
       "ab"},
      {"a paragraph with nothing to speak is dropped", "一。\n\n* * *\n\n——\n\n二。", "一。\n二。"},
      {"only blanks", " \n\t\n\u3000\r\n", ""},
      {"only punctuation", "……\n\n---", ""},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Normalize(c.in), c.want);
  }
}

// The sentences as "a|b¶|c¶", ¶ after each paragraph's last.
std::string show(const std::vector<Sentence>& sentences) {
  // Putting text and paragraph ends into one string lets a single comparison check both, and a
  // failure shows the whole split at once.
  std::string out;
  for (const Sentence& s : sentences) {
    if (!out.empty()) out += "|";
    out += s.text;
    if (s.paragraphEnd) out += "¶";
  }
  return out;
}

// A sentence keeps its run of end marks and the closers after it, and loses the blank that
// follows.
TEST(SplitSentences, EndAtEndMarksWithWhatClosesThem) {
  struct Case {
    std::string name, in, want;
  };
  // The dot rule looks only at what comes next: in "See e.g. this." the inner dot is followed by a
  // letter and ends nothing, but the second dot is followed by a blank and does end a sentence. A
  // stretch with nothing to speak joins the sentence before it, as "..." joins "Wait!", or the one
  // after it when it opens the paragraph, as ！！ does.
  const Case cases[] = {
      {"each end mark", "一。二！三？四!五?六；七;八", "一。|二！|三？|四!|五?|六；|七;|八¶"},
      {"two ellipses end, one does not", "等等…好。他说……然后", "等等…好。|他说……|然后¶"},
      {"closing quotes and brackets stay",
       "他说：“你好！”她笑了。「好。」『行。』（对。）《书。》‘是。’",
       "他说：“你好！”|她笑了。|「好。」|『行。』|（对。）|《书。》|‘是。’¶"},
      {"ASCII closers stay", "He said \"Stop.\" Then (he left.) [Ok.] 'Yes.' End",
       "He said \"Stop.\"|Then (he left.)|[Ok.]|'Yes.'|End¶"},
      {"repeated end marks stay", "真的！？好吧?!嗯。。。走", "真的！？|好吧?!|嗯。。。|走¶"},
      {"a dot ends only before a blank",
       "Pi is 3.14 now. See e.g. this. Visit https://example.com/a.b today.",
       "Pi is 3.14 now.|See e.g.|this.|Visit https://example.com/a.b today.¶"},
      {"a dot ends at the paragraph's end", "Version 2.0.\nNext", "Version 2.0.¶|Next¶"},
      {"paragraph ends", "一\n二。三\n四。", "一¶|二。|三¶|四。¶"},
      {"silent stretches join a neighbour", "Wait! ... Go.\n！！ 你好。",
       "Wait! ...|Go.¶|！！ 你好。¶"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = Sentences(c.in);
    EXPECT_EQ(show(got), c.want);
    // Counts code points, not bytes: 二！ must report 2, although it takes six bytes.
    for (const Sentence& s : got) EXPECT_EQ(s.chars, codePoints(s.text)) << s.text;
  }
}

// The pieces as "a / b", each checked for its count and its cues.
std::string showPieces(const std::vector<Piece>& pieces) {
  // The checks sit inside the formatter so that each row gets them without asking. They have to be
  // EXPECTs, since GoogleTest's ASSERT macros return nothing and cannot be used in a function that
  // returns a string.
  std::string out;
  for (const Piece& p : pieces) {
    if (!out.empty()) out += " / ";
    out += p.text;
    EXPECT_EQ(p.chars, codePoints(p.text)) << p.text;
    // Needed beside the count, because a character cut in two could still give matching numbers.
    EXPECT_TRUE(IsValidUTF8(p.text)) << p.text;
    // A cue is only a span, so its text has to be asked of the piece that holds it.
    for (const CueSpan& cue : p.cues) EXPECT_EQ(cue.chars, codePoints(p.CueText(cue)));
  }
  return out;
}

// The rows fall into three groups: joining sentences while they fit, choosing where to cut one
// that does not, and keeping clusters whole even when that breaks the limit.
TEST(SplitPack, FillsPiecesWithWholeSentencesAndCutsLongOnes) {
  struct Case {
    std::string name, text;
    size_t maxChars;
    std::string want;
  };
  // Each e with its accent is two code points, so a limit of 3 holds one cluster and not two. Each
  // joined emoji is three, so a limit of 4 again holds just one.
  std::string acutes, zwjs;
  for (int i = 0; i < 3; ++i) acutes += "e" + std::string(kAcute);
  for (int i = 0; i < 2; ++i) zwjs += "👩" + std::string(kZWJ) + "💻";
  // The join counts towards the limit: "Ab. Cd." is 3 + 1 + 3 = 7 and fits 7 but not 6. A clause
  // mark beats a later blank, so "one, two three four." at 10 is cut after "one,". In 五六七八九十。 at
  // 6, a cut at the limit would leave 。 alone, so the cut moves back one character and the last
  // piece is 十。
  const Case cases[] = {
      {"sentences up to the limit", "一二三。四五六。七八九。", 8, "一二三。四五六。 / 七八九。"},
      {"the limit counts the join", "Ab. Cd. Ef.", 7, "Ab. Cd. / Ef."},
      {"one over the limit", "Ab. Cd. Ef.", 6, "Ab. / Cd. / Ef."},
      {"Latin joins with a blank", "Hello. World.", 100, "Hello. World."},
      {"CJK on either side joins without", "你好。World. Hi! 世界。", 100,
       "你好。World. Hi!世界。"},
      {"a paragraph end joins with a line break", "一。\n二。", 100, "一。\n二。"},
      {"cut at the last clause mark", "一二，三四，五六七八九十。", 6,
       "一二，三四， / 五六七八九 / 十。"},
      {"the part after a cut packs on", "一二，三四五六。七。", 7, "一二， / 三四五六。七。"},
      {"ASCII marks before a blank; the blank dropped", "one, two three four.", 10,
       "one, / two three / four."},
      {"no mark in 1,000", "1,000,000 dollars", 12, "1,000,000 / dollars"},
      {"cut at the limit", "abcdefghij", 4, "abcd / efgh / ij"},
      {"a mark after the limit keeps a letter", "abcdefgh.", 4, "abcd / efg / h."},
      {"the piece before a long sentence closes", "Hi. abcdefgh", 5, "Hi. / abcde / fgh"},
      {"never inside a UTF-8 character", "中文字", 2, "中文 / 字"},
      {"never before a combining mark", acutes, 3, "e\xCC\x81 / e\xCC\x81 / e\xCC\x81"},
      {"a cluster longer than the limit stays whole",
       "a\xCC\x81\xCC\x82\xCC\x83"
       "b",
       2, "a\xCC\x81\xCC\x82\xCC\x83 / b"},
      {"ZWJ joins", zwjs, 4, "👩\u200D💻 / 👩\u200D💻"},
      {"variation selector", "☺\uFE0F☺\uFE0F", 3, "☺\uFE0F / ☺\uFE0F"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(showPieces(Pack(c.text, c.maxChars)), c.want);
  }
}

// Checks the cue spans alone; the piece limit of 1000 is far above these texts, so the cuts come
// from the cue limit.
TEST(SplitPack, CuesAreSentencesCutAtTheCueLimit) {
  struct Case {
    std::string name, text;
    size_t cueMax;
    std::vector<std::string> wantCues;
  };
  // 一。 has two code points and takes in 二！, which makes four, so "Three." starts a new cue. 好。 is
  // just as short, but 2 + 5 = 7 exceeds its limit of 5 and it stays alone. In the last row, 41
  // letters and a dot are cut at 40, leaving "x.".
  const Case cases[] = {
      {"one cue per sentence", "一二三。四五六！Three.", 40, {"一二三。", "四五六！", "Three."}},
      {"a cue under 4 code points takes in the next sentence",
       "一。二！Three.",
       40,
       {"一。二！", "Three."}},
      {"but never across a paragraph's end, where a heading keeps its cue",
       "a;\nb;\nc; d;",
       40,
       {"a;", "b;", "c; d;"}},
      {"but only while the two fit", "好。三四五六。", 5, {"好。", "三四五六。"}},
      {"a long sentence cut at clause marks",
       "第一部分，第二部分，第三部分。",
       8,
       {"第一部分，", "第二部分，", "第三部分。"}},
      {"then at blanks",
       "one two three four five six.",
       10,
       {"one two", "three four", "five six."}},
      {"the default cue limit is 40", std::string(41, 'x') + ".", 0, {std::string(40, 'x'), "x."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A cueMax of 0 is only this table's sign for leaving the argument out, so that the default is
    // tested; Pack never receives the 0.
    auto pieces = c.cueMax == 0 ? Pack(c.text, 1000) : Pack(c.text, 1000, c.cueMax);
    // Must stop the test on failure, because the lines below index the first piece.
    ASSERT_EQ(pieces.size(), 1u);
    std::vector<std::string> cues;
    for (const CueSpan& cue : pieces[0].cues) {
      cues.emplace_back(pieces[0].CueText(cue));
      EXPECT_EQ(cue.chars, codePoints(cues.back()));
    }
    EXPECT_EQ(cues, c.wantCues);
  }
}

// The ellipsis is not counted: 你好世界 at 2 gives 你好…, three characters in all. It appears only if
// something was cut, so 你好 at 2 stays bare.
TEST(SplitPreview, CutsAtAWholeClusterAndMarksTheCut) {
  struct Case {
    std::string text;
    size_t chars;
    std::string want;
  };
  // "a b c" at 2 would keep "a ", and the blank is dropped before the ellipsis. Two accented
  // letters at 3 keep only the first, since the third code point is the base of the second
  // cluster.
  const Case cases[] = {
      {"你好世界", 2, "你好…"},
      {"你好", 2, "你好"},
      {"abc", 10, "abc"},
      {"  one\n\ntwo\r\nthree  ", 20, "one two three"},
      {"a b c", 2, "a…"},
      {"e\xCC\x81"
       "e\xCC\x81",
       3, "e\xCC\x81…"},
      {"", 3, ""},
      {"abc", 0, "…"},
      {"a\n\xCC\x81"
       "b",
       10,
       "a \xCC\x81"
       "b"},                                        // a line break takes no mark
      {"a\xE2\x80\x8D\nb", 10, "a\xE2\x80\x8D b"},  // nor is it joined by a zero-width joiner
  };
  for (const Case& c : cases) {
    // The limit belongs in the label because "abc" appears twice, with 10 and with 0.
    SCOPED_TRACE(c.text + " / " + std::to_string(c.chars));
    EXPECT_EQ(Preview(c.text, c.chars), c.want);
  }
}

}  // namespace
}  // namespace zel::split
