// Cue rules: lone numbers and marks joined, long cues cut where a reader
// would pause, short timed cues joined; each rule once, and cases that must
// stay as they are.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "subs/subs.hpp"

namespace zel::subs {
namespace {

// The piece's text: the sentences joined by `join`, and their spans.
struct Piece {
  // Spans in a Piece are byte offsets into this string, so a change to the text after a span is
  // recorded would shift what the span covers.
  std::string text;
  std::vector<Span> spans;
};

// Builds the text left to right and records where each sentence lands. The separator belongs to no
// span: {"1.1.", "概述"} joined by a blank gives spans 0–4 and 5–11, with byte 4 the blank between
// them.
Piece pieceOf(const std::vector<std::string>& sentences, const std::string& join) {
  Piece p;
  for (const std::string& s : sentences) {
    if (!p.text.empty()) p.text += join;
    // Pushed after the separator and before the sentence, while the text's size is still the
    // sentence's first byte. The end is one past its last byte.
    p.spans.push_back({p.text.size(), p.text.size() + s.size()});
    p.text += s;
  }
  return p;
}

// Cuts the cues back out as strings, so the tables can state words instead of byte offsets. A cue
// that covers two sentences also shows the separator between them, as in "1.1. 概述".
std::vector<std::string> textsOf(const Piece& p, const std::vector<Span>& cues) {
  std::vector<std::string> out;
  for (const Span& c : cues) out.push_back(p.text.substr(c.begin, c.end - c.begin));
  return out;
}

// Runs MakeCues over one table. A row gives the sentences, the separator and the limit, and lists
// the texts of the resulting cues in order.
TEST(Cues, MakeCuesJoinsLoneSpansAndCutsLongOnes) {
  struct Case {
    std::string name;
    std::vector<std::string> sentences;
    std::string join;
    // Counted in code points, not bytes or clusters. Five "e" with a combining accent under a
    // limit of 3 give five cues, because two such clusters are already 4 code points.
    size_t maxChars;
    std::vector<std::string> want;
  };
  // Sizes matter in these rows. The sentence cut at its clause mark has 35 characters and splits
  // 18 + 17. The one without marks has 33 and splits 16 + 17, close to the middle. The row that
  // must stay whole has exactly 27 characters under a limit of 27, so a limit treated as exclusive
  // would fail there.
  const Case cases[] = {
      {"a section number joins the sentence after it",
       {"1.1.", "概述", "本章介绍背景。"},
       " ",
       24,
       {"1.1. 概述", "本章介绍背景。"}},
      {"only punctuation joins the sentence before it",
       {"他走了。", "”", "我们"},
       "",
       24,
       {"他走了。”", "我们"}},
      {"a lone opening bracket joins the sentence after it",
       {"好。", "（", "注释）"},
       "",
       24,
       {"好。", "（注释）"}},
      {"lone at the start joins the next", {"……", "然后呢"}, "", 24, {"……然后呢"}},
      {"a piece of one lone span keeps it", {"1.1."}, "", 24, {"1.1."}},
      {"blanks at the edges are trimmed, empty spans dropped",
       {"  你好 ", "   "},
       "",
       24,
       {"你好"}},
      {"a long sentence is cut at its clause mark",
       {"我们今天要讨论的这个问题其实很复杂，它涉及历史经济和文化三个方面的背景"},
       "",
       24,
       {"我们今天要讨论的这个问题其实很复杂，", "它涉及历史经济和文化三个方面的背景"}},
      {"a mark outside brackets rather than one inside",
       {"他引用了（第一，第二）并说明原因，然后继续讲下去没有停下来"},
       "",
       24,
       {"他引用了（第一，第二）并说明原因，", "然后继续讲下去没有停下来"}},
      {"an ASCII comma before a blank cuts, 1,000 does not",
       {"Revenue grew to 1,000,000 dollars, and the team grew too"},
       "",
       36,
       {"Revenue grew to 1,000,000 dollars,", "and the team grew too"}},
      {"no mark: at a blank, never inside a version or a word",
       {"请先安装版本号为 v3.14.159 的工具然后再运行这个程序的测试"},
       "",
       24,
       {"请先安装版本号为 v3.14.159", "的工具然后再运行这个程序的测试"}},
      {"a URL longer than a cue: after one of its marks",
       {"访问 https://example.com/docs/install"},
       "",
       24,
       {"访问 https://example.com/", "docs/install"}},
      {"no mark and no blank: between CJK characters, evenly",
       {"这是一段没有任何标点符号的很长的中文句子它一直写下去直到超过了限制"},
       "",
       24,
       {"这是一段没有任何标点符号的很长的", "中文句子它一直写下去直到超过了限制"}},
      {"a closing quote stays with its mark",
       {"他说：“今天我们一起去公园散步吧。”然后大家都同意了这个提议并且出发"},
       "",
       24,
       {"他说：“今天我们一起去公园散步吧。”", "然后大家都同意了这个提议并且出发"}},
      {"never inside a cluster",
       {"e\u0301e\u0301e\u0301e\u0301e\u0301"},
       "",
       3,
       {"e\u0301", "e\u0301", "e\u0301", "e\u0301", "e\u0301"}},
      {"a cluster longer than the limit is a cue of its own",
       {"👩\u200D👩\u200D👧好"},
       "",
       2,
       {"👩\u200D👩\u200D👧", "好"}},
      {"must not cut: exactly the limit, with marks in it",
       {"我们今天讨论，问题很复杂，它涉及历史、经济和文化方面。"},
       "",
       27,
       {"我们今天讨论，问题很复杂，它涉及历史、经济和文化方面。"}},
      {"must not cut: short sentences stay one cue each",
       {"你好。", "再见。"},
       "",
       24,
       {"你好。", "再见。"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Piece p = pieceOf(c.sentences, c.join);
    // The spans go in as sentences and come back as cues over the same text, which is why textsOf
    // can use p for both.
    std::vector<Span> cues = MakeCues(p.text, p.spans, c.maxChars);
    EXPECT_EQ(textsOf(p, cues), c.want);
  }
}

// Gives JoinShort cues with set times and checks which ones merge and where the merged cues start.
// The two overloads, with and without pauses, run on the same input and must agree.
TEST(Cues, JoinShortJoinsACueTooShortOnScreen) {
  struct Case {
    std::string name;
    std::vector<std::string> sentences;
    std::string join;
    std::vector<int64_t> starts;  // each cue ends where the next starts; the last at 10 s
    size_t maxChars;
    std::vector<std::string> want;
    // A merged cue keeps the start of the first cue it holds, so this list shrinks together with
    // the texts.
    std::vector<int64_t> wantStarts;
  };
  constexpr int64_t kSecond = 1'000'000;
  // The rows put the duration limit between 0.5 s, which is joined, and 0.8 s, which stays. In the
  // row with limit 5, "六" lasts 0.1 s: joined to the five characters before it, it would make 6,
  // so it goes to the four after it and makes exactly 5.
  const Case cases[] = {
      {"joins the cue of its own sentence",
       {"我们走吧。", "好，", "出发。"},
       "",
       {0, 2 * kSecond, 2 * kSecond + 500'000},
       24,
       {"我们走吧。", "好，出发。"},
       {0, 2 * kSecond}},
      {"after an end mark it joins the sentence before it",
       {"我们走吧", "好。", "明天见。"},
       "",
       {0, 2 * kSecond, 2 * kSecond + 300'000},
       24,
       {"我们走吧好。", "明天见。"},
       {0, 2 * kSecond + 300'000}},
      {"not past the limit",
       {"一二三四五", "六", "七八九十"},
       "",
       {0, 2 * kSecond, 2 * kSecond + 100'000},
       5,
       {"一二三四五", "六七八九十"},
       {0, 2 * kSecond}},
      {"not across a paragraph's end",
       {"第一章", "正文开始了。"},
       "\n",
       {0, 500'000},
       24,
       {"第一章", "正文开始了。"},
       {0, 500'000}},
      {"long enough stays",
       {"你好。", "再见。"},
       "",
       {0, 800'000},
       24,
       {"你好。", "再见。"},
       {0, 800'000}},
      {"several short ones in a row",
       {"一，", "二，", "三。"},
       "",
       {0, 200'000, 400'000},
       24,
       {"一，二，三。"},
       {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Piece p = pieceOf(c.sentences, c.join);
    std::vector<Cue> cues;
    // One cue per sentence, so a row needs as many starts as sentences.
    for (size_t i = 0; i < p.spans.size(); ++i) {
      int64_t end = i + 1 < c.starts.size() ? c.starts[i + 1] : 10 * kSecond;
      // The cue's text is a view into p.text rather than a copy, so p must outlive the cues. The
      // paragraph break lies between two views and in neither cue, so JoinShort can learn of it
      // only from the whole text it is also given.
      cues.push_back(
          {c.starts[i], end,
           std::string_view(p.text).substr(p.spans[i].begin, p.spans[i].end - p.spans[i].begin)});
    }
    // Each boundary on its own pause, numbered by the boundary, to follow
    // which boundaries stay.
    Alignment aligned{cues, {}};
    // Between n cues there are n - 1 boundaries. Writing the test as b + 1 < size keeps it correct
    // for zero cues, where size - 1 would wrap around.
    for (size_t b = 0; b + 1 < cues.size(); ++b) aligned.pauseOf.push_back(b);
    Alignment joined = JoinShort(p.text, aligned, c.maxChars);
    std::vector<Cue> got = JoinShort(p.text, cues, c.maxChars);
    // Both sizes are asserted, not just expected, because the loop below indexes the two results
    // side by side.
    ASSERT_EQ(joined.cues.size(), got.size());
    ASSERT_EQ(joined.pauseOf.size(), got.size() - 1);
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(joined.cues[i].text, got[i].text);
      // The boundary after a kept cue is the one after the last cue it holds.
      if (i + 1 < got.size()) {
        // Finds the last original cue inside the merged one by its end time, which is unique
        // within a row. In the end mark row the first merged cue ends at 2.3 s, as original cue 1
        // does, so boundary 1 must remain and boundary 0 is gone. If no end matched, the index
        // would be cues.size(), which is no boundary's number.
        const auto last = static_cast<size_t>(
            std::find_if(cues.begin(), cues.end(),
                         [&](const Cue& k) { return k.endMicros == got[i].endMicros; }) -
            cues.begin());
        EXPECT_EQ(joined.pauseOf[i], last);
      }
    }
    std::vector<std::string> texts;
    std::vector<int64_t> starts;
    for (const Cue& cue : got) {
      texts.emplace_back(cue.text);
      starts.push_back(cue.startMicros);
    }
    EXPECT_EQ(texts, c.want);
    EXPECT_EQ(starts, c.wantStarts);
    // Stops the test before back() is called on an empty vector.
    ASSERT_FALSE(got.empty());
    // Joining may not lose time at the end: the last cue still runs to 10 s, whichever cues it
    // absorbed.
    EXPECT_EQ(got.back().endMicros, 10 * kSecond);
  }
}

}  // namespace
}  // namespace zel::subs
