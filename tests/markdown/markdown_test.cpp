// The Markdown reader: each construct read as a listener should hear it, and
// the chapters and title it makes.
#include "markdown/markdown.hpp"

#include <gtest/gtest.h>

#include <string>

#include "book/book_support.hpp"

namespace zel::markdown {
namespace {

using book::Outline;

TEST(Markdown, ReadsWhatThePageShowsWithoutMarkup) {
  struct Case {
    std::string name, text, want;
  };
  // In the expected text a chapter is its title in brackets, followed by its blocks: H for the
  // chapter heading, S for a deeper heading, P for a paragraph. Text before any heading goes under
  // the default title, 文. In the table case the header row is read, the dashes are dropped and an
  // empty cell adds no comma, so the last row is just 空. Soft line breaks vanish next to Chinese
  // text but become a space between and and more.
  const Case cases[] = {
      {"emphasis", "这是**重点**和*斜体*，~~删除~~。", "[文] P:这是重点和斜体，删除。"},
      {"list markers", "- 一\n- 二\n\n1. 三\n2) 四", "[文] P:一 | P:二 | P:三 | P:四"},
      {"loose list with paragraphs", "* 甲\n\n* 乙\n", "[文] P:甲 | P:乙"},
      {"task list", "- [x] 完成\n- [ ] 未完成", "[文] P:完成 | P:未完成"},
      {"block quote", "> 引用一行\n> 接着。", "[文] P:引用一行接着。"},
      {"link reads its text, not its URL", "[官网](https://www.debian.org/)见。",
       "[文] P:官网见。"},
      {"autolink is a bare URL", "见 <https://a.org> 吧", "[文] P:见 吧"},
      {"image reads its alt text", "![一张猫的照片](cat.png \"猫\")", "[文] P:一张猫的照片"},
      {"inline HTML tags are not read", "前<span class=\"x\">中</span>后<br/>", "[文] P:前中后"},
      {"an HTML block is not read", "<div>\n藏起来\n</div>\n\n正文", "[文] P:正文"},
      {"a rule is not read", "上\n\n* * *\n\n下", "[文] P:上 | P:下"},
      {"fenced code is skipped", "前\n\n```cpp\nint x = 1;\n```\n\n后", "[文] P:前 | P:后"},
      {"indented code is skipped", "前\n\n    code here\n\n后", "[文] P:前 | P:后"},
      {"inline code is read", "用 `zel tts` 合成", "[文] P:用 zel tts 合成"},
      {"a table is read row by row", "| 名字 | 年龄 |\n|---|---|\n| 小明 | 12 |\n| | 空 |",
       "[文] P:名字，年龄 | P:小明，12 | P:空"},
      {"character references", "A &amp; B &#20320;", "[文] P:A & B 你"},
      {"front matter", "---\ntitle: x\ntags: [a]\n---\n正文", "[文] P:正文"},
      {"a rule at the start with no end is no front matter", "---\n正文", "[文] P:正文"},
      {"soft wraps join by the CJK rule", "第一行\n第二行\nand\nmore",
       "[文] P:第一行第二行and more"},
      {"headings: # and ## start chapters, deeper are sections",
       "# 书名\n\n引言\n\n## 第一课\n\n### 小节\n\n内容\n\n第二课\n---\n\n再见",
       "[书名] H:书名 | P:引言 [第一课] H:第一课 | S:小节 | P:内容 [第二课] H:第二课 | P:再见"},
      {"Setext level one", "标题\n===\n\n文字", "[标题] H:标题 | P:文字"},
      {"text before the first heading is titled with the book", "前言\n\n## 一\n\n甲",
       "[文] P:前言 [一] H:一 | P:甲"},
      {"heading markup is not read", "## **粗** [链](http://x.org) `码`", "[粗 链 码] H:粗 链 码"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<book::Book> book = Read(c.text, book::MakeOptions("文"));
    // Stops the test on failure, printing the reader's error, because the next line dereferences
    // the result.
    ASSERT_TRUE(book) << book.error().Text();
    EXPECT_EQ(Outline(*book), c.want);
  }
}

TEST(Markdown, TitleIsTheFirstLevelOneHeadingElseTheDefault) {
  struct Case {
    std::string name, text, want;
  };
  // Level decides before position: 一级 wins although a level-two heading comes first, and a later
  // level-one heading does not replace it. A level-two heading alone never gives the title. Empty
  // text is read successfully and still has the default title.
  const Case cases[] = {
      {"first # heading", "## 二级\n\n# 一级\n\n# 又一个", "一级"},
      {"no # heading", "## 二级\n\n文字", "文件名"},
      {"nothing at all", "", "文件名"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<book::Book> book = Read(c.text, book::MakeOptions("文件名"));
    ASSERT_TRUE(book);
    EXPECT_EQ(book->title, c.want);
  }
}

TEST(Markdown, OptionsReadCodeAndLinks) {
  const std::string text = "前\n\n```\nls -l\n```\n\n见 https://a.org";
  // With both switches on, the code block becomes a paragraph of its own and the bare URL stays in
  // its sentence. The table above shows both dropped when the options are left at their defaults.
  Result<book::Book> book = Read(text, book::MakeOptions("文", "", true, true));
  ASSERT_TRUE(book);
  EXPECT_EQ(Outline(*book), "[文] P:前 | P:ls -l | P:见 https://a.org");
}

}  // namespace
}  // namespace zel::markdown
