// The text splitter: decoding file bytes, normalising, sentence endings,
// packing into pieces and cues with their cut rules, and the preview.
#include "split/split.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.hpp"

namespace zel::split {
namespace {

using namespace std::string_literals;

// Drives the splitter stage by stage with tables of named cases. Decode turns file bytes into
// UTF-8 or an error naming the line, Normalize joins wrapped lines into paragraphs parted by one
// line break, Sentences divides such text, and Pack fills pieces that carry their cues; Preview is
// tested on its own. Limits and counts are in code points, which codePoints recounts independently
// of the splitter. show and showPieces flatten results into one string, so a failing case prints
// as readable text.
constexpr std::string_view kAcute = "\xCC\x81";  // U+0301 COMBINING ACUTE ACCENT
// U+200D ZERO WIDTH JOINER, which ties the emoji on its two sides into one cluster.
constexpr std::string_view kZWJ = "\xE2\x80\x8D";

size_t codePoints(std::string_view text) {
  size_t n = 0;
  // Counts the bytes that do not have the form 10xxxxxx, so the three bytes of "中" add 1. This
  // holds for valid UTF-8 only.
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

TEST(SplitDecode, ConvertsUTF8AndUTF16AndNamesTheLineOfABadByte) {
  struct Case {
    std::string name, bytes, want, wantError;
  };
  // Literals ending in s keep their zero bytes, where a plain one would stop at the first. Some
  // are broken in two because a following letter such as A would be read as part of the hex
  // escape. In the errors CRLF counts as one line break and a lone CR or LF as one each.
  const Case cases[] = {
      {"UTF-8 as it is", "中文 abc\n", "中文 abc\n", ""},
      {"empty", "", "", ""},
      {"UTF-8 BOM dropped", "\xEF\xBB\xBF中", "中", ""},
      {"a BOM alone", "\xEF\xBB\xBF", "", ""},
      {"UTF-16LE",
       "\xFF\xFE"
       "A\0\x2D\x4E\n\0"s,
       "A中\n", ""},
      {"UTF-16BE",
       "\xFE\xFF"
       "\0A\x4E\x2D"s,
       "A中", ""},
      {"UTF-16LE surrogate pair", "\xFF\xFE\x3D\xD8\x00\xDE"s, "\xF0\x9F\x98\x80", ""},
      {"UTF-16BE surrogate pair", "\xFE\xFF\xD8\x3D\xDE\x00"s, "\xF0\x9F\x98\x80", ""},
      {"UTF-16 BOM alone", "\xFE\xFF", "", ""},
      {"lone low surrogate on line 3 (CRLF, LF)",
       "\xFF\xFE"
       "a\0\r\0\n\0b\0\n\0\x00\xDC"s,
       "", "第 3 行不是有效的 UTF-16 文本，请把文件存为 UTF-8"},
      {"high surrogate before a letter", "\xFE\xFF\xD8\x3D\x00\x41"s, "",
       "第 1 行不是有效的 UTF-16 文本，请把文件存为 UTF-8"},
      {"high surrogate at the end", "\xFF\xFE\x3D\xD8", "",
       "第 1 行不是有效的 UTF-16 文本，请把文件存为 UTF-8"},
      {"odd last byte",
       "\xFF\xFE"
       "a\0\n\0b"s,
       "", "第 2 行不是有效的 UTF-16 文本，请把文件存为 UTF-8"},
      {"Latin-1 byte on line 3", "one\ntwo\ncaf\xE9\n", "",
       "第 3 行不是有效的 UTF-8 文本，请把文件存为 UTF-8"},
      {"CRLF counts once", "a\r\nb\r\n\xFF", "",
       "第 3 行不是有效的 UTF-8 文本，请把文件存为 UTF-8"},
      {"CR alone ends a line", "a\rb\r\xE4\xB8", "",
       "第 3 行不是有效的 UTF-8 文本，请把文件存为 UTF-8"},
      {"sequence cut short before a line break", "中\xE4\xB8\n", "",
       "第 1 行不是有效的 UTF-8 文本，请把文件存为 UTF-8"},
      {"overlong", "\xC0\xAF", "", "第 1 行不是有效的 UTF-8 文本，请把文件存为 UTF-8"},
      {"surrogate in UTF-8",
       "\xEF\xBB\xBF"
       "x\n\xED\xA0\x80",
       "", "第 2 行不是有效的 UTF-8 文本，请把文件存为 UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = Decode(c.bytes);
    // An empty wantError marks success. An empty want cannot mark failure, because an empty file
    // and a lone BOM decode to empty text.
    if (c.wantError.empty()) {
      ASSERT_TRUE(got) << got.error().Text();
      // For the surrogate pairs, D83D DE00 gives 0x10000 + 0x3D * 0x400 + 0x200 = U+1F600, which
      // is F0 9F 98 80 in UTF-8.
      EXPECT_EQ(*got, c.want);
    } else {
      // The message reads *got only when the assertion fails, which is when got holds a value.
      ASSERT_FALSE(got) << *got;
      EXPECT_EQ(got.error().Text(), c.wantError);
    }
  }
}

TEST(SplitNormalize, LinesJoinIntoParagraphs) {
  struct Case {
    std::string name, in, want;
  };
  // A single line break vanishes if a CJK character stands on either side and becomes a space
  // otherwise. Quotes are skipped in finding that character, and Hangul does not count, as Korean
  // puts blanks between words. A tab turns into a space, but other controls, U+0085 included,
  // disappear without one.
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
    // Paragraphs come out parted by exactly one line break, the form in which the sentence cases
    // below mark a paragraph's end.
    EXPECT_EQ(Normalize(c.in), c.want);
  }
}

// The sentences as "a|b¶|c¶", ¶ after each paragraph's last.
std::string show(const std::vector<Sentence>& sentences) {
  std::string out;
  for (const Sentence& s : sentences) {
    if (!out.empty()) out += "|";
    out += s.text;
    if (s.paragraphEnd) out += "¶";
  }
  return out;
}

TEST(SplitSentences, EndAtEndMarksWithWhatClosesThem) {
  struct Case {
    std::string name, in, want;
  };
  // A dot needs a blank or the paragraph's end after it, which keeps 3.14 and web addresses whole
  // but does end a sentence after "e.g.". A stretch with nothing to speak joins the sentence
  // before it, or the one after it when it opens a paragraph, so it never crosses a paragraph end.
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
    // The stored count must match the text after the blanks between sentences have been dropped.
    for (const Sentence& s : got) EXPECT_EQ(s.chars, codePoints(s.text)) << s.text;
  }
}

// The pieces as "a / b", each checked for its count and its cues.
std::string showPieces(const std::vector<Piece>& pieces) {
  std::string out;
  for (const Piece& p : pieces) {
    if (!out.empty()) out += " / ";
    out += p.text;
    // Checks made in this helper are recorded against the calling test, and the caller's
    // SCOPED_TRACE names the case.
    EXPECT_EQ(p.chars, codePoints(p.text)) << p.text;
    EXPECT_TRUE(IsValidUTF8(p.text)) << p.text;
    for (const CueSpan& cue : p.cues) EXPECT_EQ(cue.chars, codePoints(p.CueText(cue)));
  }
  return out;
}

TEST(SplitPack, FillsPiecesWithWholeSentencesAndCutsLongOnes) {
  struct Case {
    std::string name, text;
    // A target and not a hard bound: a cluster longer than this is kept whole in a piece of its
    // own.
    size_t maxChars;
    std::string want;
  };
  std::string acutes, zwjs;
  // Six code points in three clusters. A cut at the limit of 3 would part the second "e" from its
  // accent, so each piece stops at 2.
  for (int i = 0; i < 3; ++i) acutes += "e" + std::string(kAcute);
  // Each joined emoji is 3 code points, so with a limit of 4 a second one does not fit and must
  // not be started.
  for (int i = 0; i < 2; ++i) zwjs += "👩" + std::string(kZWJ) + "💻";
  // The joining blank counts: "Ab. Cd." is 3 + 1 + 3 = 7, which fits a limit of 7 but not 6. A
  // long sentence is cut after the last clause mark within the limit, else at a blank, else at the
  // limit. "abcdefgh." with 4 gives "efg" and "h.", because a full "efgh" would leave a lone dot
  // with nothing to speak.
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

TEST(SplitPack, CuesAreSentencesCutAtTheCueLimit) {
  struct Case {
    std::string name, text;
    // 0 stands for leaving the argument out, which brings in the default limit.
    size_t cueMax;
    std::vector<std::string> wantCues;
  };
  // With a limit of 10, "one two three" has 13 characters, so the first cue ends at "one two";
  // "three four" fills the 10 exactly. The blank at a cut belongs to neither cue. In the last case
  // 42 characters leave "x." after the first 40.
  const Case cases[] = {
      {"one cue per sentence", "一。二！Three.", 40, {"一。", "二！", "Three."}},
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
    // The piece limit of 1000 is beyond every text here, so only the cue limit can cause a cut.
    auto pieces = c.cueMax == 0 ? Pack(c.text, 1000) : Pack(c.text, 1000, c.cueMax);
    ASSERT_EQ(pieces.size(), 1u);
    std::vector<std::string> cues;
    for (const CueSpan& cue : pieces[0].cues) {
      cues.emplace_back(pieces[0].CueText(cue));
      EXPECT_EQ(cue.chars, codePoints(cues.back()));
    }
    EXPECT_EQ(cues, c.wantCues);
  }
}

TEST(SplitPreview, CutsAtAWholeClusterAndMarksTheCut) {
  struct Case {
    std::string text;
    size_t chars;
    std::string want;
  };
  // The limit does not count the "…", and a blank left at the cut is dropped, so "a b c" with 2
  // gives "a…". Two accented letters have 4 code points; with 3 only the first fits whole. An
  // empty text gets no mark even though a limit of 0 puts one on "abc".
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
    // The limit is part of the trace because "abc" occurs twice with different limits.
    SCOPED_TRACE(c.text + " / " + std::to_string(c.chars));
    EXPECT_EQ(Preview(c.text, c.chars), c.want);
  }
}

}  // namespace
}  // namespace zel::split
