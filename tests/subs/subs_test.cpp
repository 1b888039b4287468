// Subtitles: the format by file name, cue times in proportion to their
// characters, and each format's cue as written, rounding and long times included.
#include "subs/subs.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zel::subs {
namespace {

// Checks the path from a piece of timed text to the bytes of a subtitle file: the format is chosen
// from a path, Spread divides a time range among texts, and Render writes one cue at a time. Times
// are whole microseconds up to Render, which rounds them to the unit of the format. The tests are
// tables of inputs with the exact output expected, and the last one chains Spread and Render to
// see that neighbouring cues still touch after rounding.
constexpr int64_t kSecond = 1'000'000;
// An hour is 3.6 billion microseconds, already too much for 32 bits, so the rows with long times
// also check that the arithmetic stays in 64 bits.
constexpr int64_t kHour = 3600 * kSecond;

// Only the last extension of the last path component counts, with letter case ignored. Both slash
// and backslash end a folder name, so "dir.srt\\name" has no extension, and a bare "srt" without a
// dot is a name.
TEST(Subs, FormatOfTheExtension) {
  struct Case {
    std::string path;
    std::optional<Format> want;
  };
  const Case cases[] = {
      {"out.srt", Format::kSrt},
      {"OUT.SRT", Format::kSrt},
      {"dir/talk.Vtt", Format::kVtt},
      {"C:\\dir\\song.LRC", Format::kLrc},
      {"a.txt.lrc", Format::kLrc},
      {"a.srt.bak", std::nullopt},
      {"srt", std::nullopt},
      {"dir.srt/name", std::nullopt},
      {"dir.srt\\name", std::nullopt},
      {"out.srtx", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(FormatOf(c.path), c.want);
  }
}

// The expected boundaries are the running share of the characters, rounded down. For 0 to 10 with
// counts 1, 1, 1 they are 10/3 = 3 and 20/3 = 6, and the last cue ends at 10 exactly, taking the
// remainder.
TEST(Subs, SpreadSharesThePiecesTimeByCharacters) {
  struct Case {
    std::string name;
    int64_t start, end;
    std::vector<size_t> chars;
    std::vector<std::pair<int64_t, int64_t>> want;
  };
  // The odd inputs have fixed results too. Counts that are all zero share the time equally, and an
  // end before the start gives cues of no length at the start. A range shorter than the number of
  // cues leaves the early ones empty.
  const Case cases[] = {
      {"in proportion", 1000, 2000, {1, 3}, {{1000, 1250}, {1250, 2000}}},
      {"the last ends exactly", 0, 10, {1, 1, 1}, {{0, 3}, {3, 6}, {6, 10}}},
      {"shorter than the cues", 5, 6, {1, 1, 1}, {{5, 5}, {5, 5}, {5, 6}}},
      {"no characters: equal shares", 0, 8, {0, 0}, {{0, 4}, {4, 8}}},
      {"an end before the start", 9, 4, {2, 2}, {{9, 9}, {9, 9}}},
      {"a thousand hours",
       0,
       1000 * kHour,
       {7, 13},
       {{0, 350 * kHour}, {350 * kHour, 1000 * kHour}}},
      {"no cues", 0, 10, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The texts are all the same letter, so the shares can come only from the counts passed beside
    // them.
    std::vector<std::string_view> texts(c.chars.size(), "t");
    auto got = Spread(c.start, c.end, texts, c.chars);
    ASSERT_EQ(got.size(), c.want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].startMicros, c.want[i].first) << i;
      EXPECT_EQ(got[i].endMicros, c.want[i].second) << i;
      EXPECT_EQ(got[i].text, "t");
    }
  }
  // A text without a count weighs nothing.
  auto got = Spread(0, 900, {"你好", "a"}, {2});
  ASSERT_EQ(got.size(), 2u);
  // The first text takes the whole 900 and the second, with no count of its own, is left with an
  // empty range at the end.
  EXPECT_EQ(got[0].endMicros, 900);
  EXPECT_EQ(got[1].startMicros, 900);
}

// Compares whole rendered blocks, line ends included. SRT writes the index, while VTT and LRC
// leave it out.
TEST(Subs, RenderEachFormat) {
  struct Case {
    std::string name;
    Format format;
    size_t index;
    int64_t start, end;
    std::string text, want;
  };
  // Rounding happens on the whole time before it is split into fields, so a carry reaches the
  // minutes: 59'995'000 µs is 6000 hundredths and becomes 01:00.00, not 00:60.00. SRT and VTT
  // round to milliseconds, so 1499 µs gives 1 and 1500 gives 2. The LRC rows can have an end of 0
  // because LRC writes just the start. A CR LF pair counts as one line break and gives one blank.
  const Case cases[] = {
      {"SRT", Format::kSrt, 1, 0, 1'500'000, "你好", "1\n00:00:00,000 --> 00:00:01,500\n你好\n\n"},
      {"SRT rounds half up", Format::kSrt, 2, 1499, 1500, "x",
       "2\n00:00:00,001 --> 00:00:00,002\nx\n\n"},
      {"SRT rounding carries into minutes", Format::kSrt, 3, 999'999'500, 3599'999'499, "x",
       "3\n00:16:40,000 --> 00:59:59,999\nx\n\n"},
      {"SRT hours past 99", Format::kSrt, 12, 100 * kHour, 123 * kHour + 4 * kSecond + 5000, "x",
       "12\n100:00:00,000 --> 123:00:04,005\nx\n\n"},
      {"SRT line breaks become blanks", Format::kSrt, 1, 0, 0, "a\nb\r\nc\rd",
       "1\n00:00:00,000 --> 00:00:00,000\na b c d\n\n"},
      {"SRT before 0 is 0", Format::kSrt, 1, -5, 0, "x", "1\n00:00:00,000 --> 00:00:00,000\nx\n\n"},
      {"VTT", Format::kVtt, 1, 61 * kSecond, 3723 * kSecond + 45'600, "text",
       "00:01:01.000 --> 01:02:03.046\ntext\n\n"},
      {"VTT hours past 99", Format::kVtt, 7, 360 * kHour, 360 * kHour, "x",
       "360:00:00.000 --> 360:00:00.000\nx\n\n"},
      {"VTT escapes markup", Format::kVtt, 1, 0, 0, "a<b & c>\nd",
       "00:00:00.000 --> 00:00:00.000\na&lt;b &amp; c&gt; d\n\n"},
      {"LRC", Format::kLrc, 1, 1'500'000, 9 * kSecond, "歌词", "[00:01.50]歌词\n"},
      {"LRC rounds to hundredths", Format::kLrc, 1, 1'234'999, 0, "x", "[00:01.23]x\n"},
      {"LRC rounds half up", Format::kLrc, 1, 1'235'000, 0, "x", "[00:01.24]x\n"},
      {"LRC rounding carries into minutes", Format::kLrc, 1, 59'995'000, 0, "x", "[01:00.00]x\n"},
      {"LRC minutes past 99", Format::kLrc, 1, 6007 * kSecond, 0, "a\nb", "[100:07.00]a b\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Render(c.format, c.index, {c.start, c.end, c.text}), c.want);
  }
  // The blank line belongs to the VTT header: it separates the signature from the first cue.
  EXPECT_EQ(Header(Format::kVtt), "WEBVTT\n\n");
  EXPECT_EQ(Header(Format::kSrt), "");
  EXPECT_EQ(Header(Format::kLrc), "");
}

// Hostile texts: each stays one cue's text, shown as written.
TEST(Subs, TextNeverChangesTheFilesStructure) {
  struct Case {
    std::string name;
    Format format;
    std::string text, want;
  };
  // A zero-width space, put inside a sequence a player would act on. The viewer sees the same
  // text, but "-->" or "<b" is no longer contiguous.
  const std::string zw = "\u200B";
  // The timing line that the one to two second cue below must produce, kept apart so the rows show
  // just what happens to the text.
  const std::string srt = "1\n00:00:01,000 --> 00:00:02,000\n";
  const std::string vtt = "00:00:01.000 --> 00:00:02.000\n";
  // The treatment depends on the format. SRT has braces turned into full-width ones and arrows and
  // tags split, while VTT keeps braces and escapes "<", ">" and "&", which already breaks an
  // arrow. A backslash before a letter is split in both. In LRC a bracket that opens the text gets
  // the zero-width space in front of it, and one further in gets it after.
  const Case cases[] = {
      {"SRT: a timing line in the text", Format::kSrt, "见 00:00:00,000 --> 00:09:59,000 处",
       srt + "见 00:00:00,000 --" + zw + "> 00:09:59,000 处\n\n"},
      {"SRT: longer arrows too", Format::kSrt, "a--->b", srt + "a---" + zw + ">b\n\n"},
      {"SRT: HTML-style tags", Format::kSrt, "<b>粗</b> <font color=red>",
       srt + "<" + zw + "b>粗<" + zw + "/b> <" + zw + "font color=red>\n\n"},
      {"SRT: override blocks and ASS escapes", Format::kSrt, "{\\an8}{b} C:\\New",
       srt + "｛\\" + zw + "an8｝｛b｝ C:\\" + zw + "New\n\n"},
      {"SRT: a blank line and a number inside", Format::kSrt, "上\n\n2\n下", srt + "上  2 下\n\n"},
      {"SRT: other line breaks and controls", Format::kSrt, "a\u2028b\u2029c\u0085d\x1b[31me",
       srt + "a b c d [31me\n\n"},
      {"VTT: a timing line in the text", Format::kVtt, "00:00:00.000 --> 00:09:59.000",
       vtt + "00:00:00.000 --&gt; 00:09:59.000\n\n"},
      {"VTT: tags, entities and ASS escapes", Format::kVtt, "<v Bob>&amp;{x}\\N",
       vtt + "&lt;v Bob&gt;&amp;amp;{x}\\" + zw + "N\n\n"},
      {"VTT: a blank line inside", Format::kVtt, "上\r\n\r\n下", vtt + "上  下\n\n"},
      {"LRC: a time tag opening the text", Format::kLrc, "[00:00.10]假的一行",
       "[00:01.00]" + zw + "[00:00.10]假的一行\n"},
      {"LRC: a tag further in", Format::kLrc, "见[00:00.10]", "[00:01.00]见[" + zw + "00:00.10]\n"},
      {"LRC: word time tags", Format::kLrc, "a<00:01.00>b", "[00:01.00]a<" + zw + "00:01.00>b\n"},
      {"LRC: a line break inside", Format::kLrc, "a\n[00:00.10]b",
       "[00:01.00]a [" + zw + "00:00.10]b\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Render(c.format, 1, {1'000'000, 2'000'000, c.text}), c.want);
  }
}

// Spread cues whose times fall between milliseconds still meet when written.
TEST(Subs, WrittenEndsMeetTheNextStarts) {
  // The range is 10'000'007 µs over 7 characters, so the inner boundaries fall at 2'428'822,
  // 5'285'967 and 6'714'539, none on a whole millisecond.
  auto cues = Spread(1'000'250, 11'000'257, {"a", "bb", "c", "ddd"}, {1, 2, 1, 3});
  std::vector<std::string> starts, ends;
  for (size_t i = 0; i < cues.size(); ++i) {
    std::string block = Render(Format::kSrt, i + 1, cues[i]);
    size_t arrow = block.find(" --> ");
    // Without an arrow the position would be npos and the offsets below would be meaningless, so
    // the test stops here.
    ASSERT_NE(arrow, std::string::npos);
    // An SRT time below 100 hours is 12 characters, "HH:MM:SS,mmm", and stands directly before the
    // arrow. The arrow with its blanks is 5 characters, which is where the end time begins.
    starts.push_back(block.substr(arrow - 12, 12));
    ends.push_back(block.substr(arrow + 5, 12));
  }
  EXPECT_EQ(starts.front(), "00:00:01,000");
  EXPECT_EQ(ends.back(), "00:00:11,000");
  for (size_t i = 0; i + 1 < cues.size(); ++i) {
    SCOPED_TRACE(i);
    // Guards the test's own input: on a whole millisecond there would be nothing to round and the
    // next check would prove nothing.
    EXPECT_NE(cues[i].endMicros % 1000, 0);
    // An end and the next start are the same microsecond value, so rounding them by the same rule
    // must give the same text: 2'428'822 is 00:00:02,429 on both sides.
    EXPECT_EQ(ends[i], starts[i + 1]);
  }
}

}  // namespace
}  // namespace zel::subs
