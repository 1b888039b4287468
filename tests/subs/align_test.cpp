// The aligner: cue boundaries on the pauses that fit their estimates, the
// estimate kept where none fits, and the ends of the speech respected.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "subs/subs.hpp"

namespace zel::subs {
namespace {

// Times are in microseconds; this factor lets the tables be written in milliseconds.
constexpr int64_t kMs = 1000;

// Counted from the start of the piece, not of the whole recording; the loop takes the piece's
// start off before comparing.
struct Want {
  int64_t start, end;
};

TEST(Align, BoundariesGoOnThePausesThatFit) {
  struct Case {
    std::string name;
    std::vector<std::string> texts;
    int64_t length, leading, trailing;  // the PieceTiming, in microseconds
    // Each pair is where a pause begins and where it ends, counted from the start of the piece.
    std::vector<std::pair<int64_t, int64_t>> pauses;
    std::vector<Want> want;
    // One entry for each boundary between two cues, so one fewer than the cues: the index of the
    // pause it was put on, or nullopt where the estimate was kept.
    std::vector<std::optional<size_t>> pauseOf;
  };
  // Four cues of 10 CJK characters each, with end marks: equal estimates.
  const std::vector<std::string> four = {"一二三四五六七八九十。", "一二三四五六七八九十。",
                                         "一二三四五六七八九十。", "一二三四五六七八九十。"};
  // In the second row, the pauses fix 2300 and 6540, leaving 4240 ms for two cues. They weigh 10 +
  // 1.2 + 10 = 21.2, as the last end mark stands for the pause itself, so the boundary falls at
  // 2300 + 4240 × 11.2 / 21.2 = 4540. Short silences are bridged, so a cue runs on to the next one
  // or to the end of the piece; the silences of 1200 and 1500 ms are not, and there the cue stops
  // where its speech does.
  const Case cases[] = {
      {"each boundary on its pause, a cue starting where speech resumes",
       four,
       8000 * kMs,
       200 * kMs,
       300 * kMs,
       {{2000 * kMs, 2300 * kMs}, {3900 * kMs, 4200 * kMs}, {5800 * kMs, 6100 * kMs}},
       {{200 * kMs, 2300 * kMs},
        {2300 * kMs, 4200 * kMs},
        {4200 * kMs, 6100 * kMs},
        {6100 * kMs, 8000 * kMs}},
       {0, 1, 2}},
      {"a pause too far from its estimate is not taken; the estimate is kept between the "
       "pauses that were, less the end mark that stands for the pause after them (11.2 of "
       "21.2)",
       four,
       8000 * kMs,
       0,
       0,
       {{2000 * kMs, 2300 * kMs}, {6540 * kMs, 6840 * kMs}},
       {{0, 2300 * kMs},
        {2300 * kMs, 4540 * kMs},
        {4540 * kMs, 6840 * kMs},
        {6840 * kMs, 8000 * kMs}},
       {0, std::nullopt, 1}},
      {"an extra pause inside a cue is left alone; the longer one nearby wins",
       four,
       8000 * kMs,
       0,
       0,
       {{1000 * kMs, 1100 * kMs},
        {1900 * kMs, 2000 * kMs},
        {2050 * kMs, 2450 * kMs},
        {4000 * kMs, 4300 * kMs},
        {6000 * kMs, 6300 * kMs}},
       {{0, 2450 * kMs},
        {2450 * kMs, 4300 * kMs},
        {4300 * kMs, 6300 * kMs},
        {6300 * kMs, 8000 * kMs}},
       {2, 3, 4}},
      {"no pauses at all: spread over the speech by the model (10 字; a word with no vowel "
       "spelled, 0.9 a letter, 4.5; a number read as 五千四百三十二, 7; one with a leading "
       "zero digit by digit, 4; a word of two vowel groups and five letters, 1.6)",
       {"一二三四五六七八九十", "https", "5432", "0123", "abcde"},
       5620 * kMs,
       100 * kMs,
       100 * kMs,
       {},
       {{100 * kMs, 2100 * kMs},
        {2100 * kMs, 3000 * kMs},
        {3000 * kMs, 4400 * kMs},
        {4400 * kMs, 5200 * kMs},
        {5200 * kMs, 5620 * kMs}},
       {std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
      {"after an end mark a long pause a little further wins over a breath at the estimate",
       {"一二三四五六七八九。", "一二三四五六七八九。"},
       10200 * kMs,
       0,
       0,
       {{5050 * kMs, 5150 * kMs}, {5550 * kMs, 5950 * kMs}},
       {{0, 5950 * kMs}, {5950 * kMs, 10200 * kMs}},
       {1}},
      {"numbers by their syllables as the voice reads them: 一千二百 4, 十五 2, 十千 2, "
       "三五 2 (the point unread)",
       {"1200", "15", "10000", "3.5"},
       2000 * kMs,
       0,
       0,
       {},
       {{0, 800 * kMs},
        {800 * kMs, 1200 * kMs},
        {1200 * kMs, 1600 * kMs},
        {1600 * kMs, 2000 * kMs}},
       {std::nullopt, std::nullopt, std::nullopt}},
      {"a long pause ends the cue before it where its speech ends",
       {"第一段的话。", "第二段的话。"},
       5000 * kMs,
       0,
       1500 * kMs,
       {{1800 * kMs, 3000 * kMs}},
       {{0, 1800 * kMs}, {3000 * kMs, 3500 * kMs}},
       {0}},
      {"pauses in the leading or trailing silence are not used",
       {"一二三四五。", "一二三四五。"},
       3240 * kMs,
       500 * kMs,
       500 * kMs,
       {{100 * kMs, 400 * kMs}, {2800 * kMs, 3100 * kMs}},
       {{500 * kMs, 1740 * kMs}, {1740 * kMs, 3240 * kMs}},
       {std::nullopt}},
      {"a missing pause: the one pause goes to the boundary after an end mark, not to one "
       "inside a clause",
       {"一二三四五六七八九十“一”", "一二三四五六七八九十。", "一二三四五六七八九十。"},
       6720 * kMs,
       0,
       0,
       {{3180 * kMs, 3580 * kMs}},
       {{0, 1680 * kMs}, {1680 * kMs, 3580 * kMs}, {3580 * kMs, 6720 * kMs}},
       {std::nullopt, 0}},
      {"one pause takes one boundary at most",
       {"一。", "一。", "一。"},
       990 * kMs,
       0,
       0,
       {{250 * kMs, 350 * kMs}},
       {{0, 350 * kMs}, {350 * kMs, 790 * kMs}, {790 * kMs, 990 * kMs}},
       {0, std::nullopt}},
      {"one cue takes the speech",
       {"你好。"},
       1000 * kMs,
       100 * kMs,
       200 * kMs,
       {},
       {{100 * kMs, 1000 * kMs}},
       {}},
      {"silence throughout counts the whole piece as speech",
       {"一。", "二。"},
       1600 * kMs,
       1500 * kMs,
       1500 * kMs,
       {},
       {{0, 1100 * kMs}, {1100 * kMs, 1600 * kMs}},
       {std::nullopt}},
  };
  // The row without pauses can be checked by hand: 5620 ms less 100 at each end is 5420, the
  // weights 10 + 4.5 + 7 + 4 + 1.6 make 27.1, and so each syllable takes 200 ms. The first
  // boundary is then 100 + 2000 = 2100 and the second 2100 + 900 = 3000.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string_view> texts(c.texts.begin(), c.texts.end());
    // Not zero, so that a result that forgot to add the piece's start would fail. The timing
    // itself stays relative to the piece.
    const int64_t start = 60'000 * kMs;  // the piece's place in the whole
    PieceTiming timing{c.length, c.leading, c.trailing, {}};
    for (auto [from, to] : c.pauses) timing.pauses.push_back({from, to});
    Alignment got = Align(texts, start, timing);
    // Guards the indexing below, where the cues are compared one by one with the table.
    ASSERT_EQ(got.cues.size(), c.want.size());
    for (size_t i = 0; i < got.cues.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(got.cues[i].startMicros - start, c.want[i].start);
      EXPECT_EQ(got.cues[i].endMicros - start, c.want[i].end);
      EXPECT_EQ(got.cues[i].text, c.texts[i]);
    }
    // Comparing the vectors whole also checks their length, which is zero for a single cue.
    EXPECT_EQ(got.pauseOf, c.pauseOf);
  }
}

// These weights drive the estimates in the alignment rows, so changing one here also moves the
// times expected there.
TEST(EstimateSyllables, ReadsEachKindAsTheVoiceDoes) {
  struct Case {
    std::string text;
    double want;
  };
  // The sums are left unfolded to show the parts. A Latin word costs 0.6 for each group of vowels
  // and 0.08 a letter, so "now" is 0.6 + 3 × 0.08 = 0.84; letters that are spelled out cost 0.9
  // each, as in SQL. In "a = b" the blanks add 0.05 each, and b, having no vowel, is spelled. A
  // colon after a word adds nothing, but "://" adds 3.3.
  const Case cases[] = {
      {"一二三", 3},
      {"完成。好，", 3 + 1.2 + 0.8},
      {"2024", 5},            // 二千二十四: zeros unread
      {"100000", 3},          // 一百千: by groups of three
      {"112", 4},             // 一百十二
      {"12345678901", 18},    // 十二千三百四十五万六百七十八千九百一
      {"1234567890123", 13},  // past 12 digits: digit by digit
      {"0123", 4},            // a leading zero: digit by digit
      {"18.17.1", 5},         // 十八一七一: the points unread
      {"12%", 2 + 1.8},
      {"PostgreSQL", 1.2 + 7 * 0.08 + 3 * 0.9},      // Postgre, then SQL spelled
      {"MAX AWS", 0.6 + 3 * 0.08 + 0.05 + 3 * 0.9},  // a word, then an abbreviation
      {"Node.js", 1.2 + 4 * 0.08 + 2 * 0.9},
      {"UV_THREADPOOL", 2 * 0.9 + 1.2 + 10 * 0.08},
      {"./tmp", 0.8 + 1.1 + 3 * 0.9},
      {"s3://a", 0.9 + 1 + 3.3 + 0.6 + 0.08},
      {"user:pass@host:", 1.2 + 4 * 0.08 + 0.6 + 4 * 0.08 + 1 + 0.6 + 4 * 0.08},
      {"--now", 0.6 + 3 * 0.08},
      {"a = b", 0.6 + 0.08 + 0.05 + 1.8 + 0.05 + 0.9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Adding fractions such as 0.08 in a different order can change the last bits of a double, so
    // exact equality would be brittle. The tolerance is far below the smallest weight, 0.05, and
    // still catches a missing part.
    EXPECT_NEAR(EstimateSyllables(c.text), c.want, 1e-9);
  }
}

}  // namespace
}  // namespace zel::subs
