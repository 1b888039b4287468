// A book's plan: chapters packed on their own, and where in its pieces the
// book's headings start, across pieces that end, begin or cut paragraphs.
#include "article/plan.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zel::article {
namespace {

struct Case {
  const char* name;
  const char* input;  // a file name: its extension picks the format
  std::string text;
  size_t maxChars;
  std::vector<std::string> pieces;
  std::vector<std::vector<uint32_t>> headings;
  std::vector<size_t> chapterStarts;  // each chapter's first piece
};

TEST(PlanBook, HeadingsAreMarkedWhereTheyStartInTheirPieces) {
  const std::vector<Case> cases = {
      {"a section heading inside a piece, after the first piece's one cue",
       "a.md",
       "# 书\n\n开始。\n\n### 注意：\n\n正文。\n",
       50,
       {"书", "开始。\n注意：\n正文。"},
       {{0}, {10}},
       {0}},
      {"each chapter of plain text packed on its own, its heading a piece of its own",
       "a.txt",
       "第一章 风起\n风从北方来。\n第二章 云涌\n云从海上来。\n",
       50,
       {"第一章 风起", "风从北方来。", "第二章 云涌", "云从海上来。"},
       {{0}, {}, {0}, {}},
       {0, 2}},
      {"headings in a row (a poem's lines) stay together",
       "a.txt",
       "床前明月光\n\n疑是地上霜\n\n举头望明月\n\n低头思故乡\n",
       50,
       {"床前明月光\n", "疑是地上霜\n举头望明月\n低头思故乡"},
       {{}, {}},
       {0}},
      {"a heading that starts a piece after one that ended a paragraph",
       "a.md",
       "一句话。\n\n## 第二节\n\n二句话。\n",
       4,
       {"一句话。", "第二节", "二句话。"},
       {{}, {0}, {}},
       {0, 1}},
      {"a heading cut across pieces is marked where it starts, not at the cut",
       "a.md",
       "开始。\n\n### 甲乙丙，丁戊己\n\n庚辛。\n",
       5,
       {"开始。", "甲乙丙，", "丁戊己", "庚辛。"},
       {{}, {0}, {}, {}},
       {0}},
  };
  cli::Io io = cli::Io::Platform();
  io.out = io.err = [](std::string_view) {};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReadOptions read;
    read.input = c.input;
    Result<BookPlan> plan = PlanBook(c.text, c.maxChars, read, io);
    ASSERT_TRUE(plan) << plan.error().Text();
    std::vector<std::string> texts;
    for (const split::Piece& p : plan->pieces) texts.push_back(p.text);
    EXPECT_EQ(texts, c.pieces);
    EXPECT_EQ(plan->headings, c.headings);
    std::vector<size_t> starts;
    size_t next = 0;
    for (const ChapterPlan& chapter : plan->chapters) {
      EXPECT_EQ(chapter.firstPiece, next);
      next += chapter.pieces;
      starts.push_back(chapter.firstPiece);
    }
    EXPECT_EQ(next, plan->pieces.size());
    EXPECT_EQ(starts, c.chapterStarts);
  }
}

}  // namespace
}  // namespace zel::article
