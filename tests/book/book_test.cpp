// The book model from plain text: heading lines, chapters, link removal,
// character references, and the pronunciation list.
#include "book/book.hpp"

#include <gtest/gtest.h>

#include <string>

#include "book/book_support.hpp"
#include "book/lexicon.hpp"

namespace zel::book {
namespace {

TEST(BookHeading, TellsHeadingLinesFromRunningText) {
  struct Case {
    std::string line;
    bool heading;
  };
  // What follows the number and its unit decides. 第二部 · 远方 passes, as a blank sets the title
  // apart, while 第一部分 runs straight on. A comma inside the title refuses the line, but a closing ！
  // does not, and a title of 31 letters is too long. Words such as 序 count when they are the whole
  // line.
  const Case cases[] = {
      {"第一章", true},
      {"第十二章 风起", true},
      {"第一百二十三回 大闹天宫", true},
      {"第两千零一章：终局", true},
      {"第12章 风起", true},
      {"第 12 章", true},
      {"第１２章 全角数字", true},
      {"第三卷、山河", true},
      {"第二部 · 远方", true},
      {"第五节", true},
      {"第八篇 杂记", true},
      {"第十章 你好！", true},
      {"序", true},
      {"序章", true},
      {"楔子", true},
      {"尾声", true},
      {"后记", true},
      // False friends: running text that starts like a heading.
      {"第一次见面的时候，他还很小。", false},
      {"第一个走进来的人是他", false},
      {"第一部分介绍了背景。", false},
      {"第二回合开始了", false},
      {"第一章我们讲了函数，这一章讲类。", false},
      {"第三章 他说，我们走吧", false},
      {"第十章 " + std::string(31, 'x'), false},
      {"第章", false},
      {"第X章", false},
      {"序曲响起", false},
      {"后记里他写道", false},
      {"这是第一章", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(IsHeadingLine(c.line), c.heading);
  }
}

TEST(BookText, MakesChaptersFromHeadingLines) {
  struct Case {
    std::string name, text, pattern, want;
  };
  // Lines of a paragraph meet with no blank between them, and an empty line ends it. A heading
  // line ends the paragraph before it even without an empty line, and its ideographic blank comes
  // out as an ASCII one.
  const Case cases[] = {
      {"no heading: one chapter titled with the book", "一行\n接着一行。\n\n第二段。", "",
       "[书] P:一行接着一行。 | P:第二段。"},
      {"text before the first heading is a chapter of its own",
       "作者的话。\n第一章 风起\n正文。\n第二章 云涌\n\n更多。", "",
       "[书] P:作者的话。 [第一章 风起] H:第一章 风起 | P:正文。 [第二章 云涌] H:第二章 云涌 | "
       "P:更多。"},
      {"a heading between soft-wrapped lines is not joined to them", "他走了\n第三章\n天亮\n了。",
       "", "[书] P:他走了 [第三章] H:第三章 | P:天亮了。"},
      {"blanks and CRLF around a heading", "\r\n　　第一章　开端  \r\n　　正文\r\n", "",
       "[第一章 开端] H:第一章 开端 | P:正文"},
      {"a false friend stays in its paragraph", "第一次来。\n第一章\n好。", "",
       "[书] P:第一次来。 [第一章] H:第一章 | P:好。"},
      {"a pattern replaces the rule", "Chapter 1\n文字。\n第一章\n还是。", "^Chapter [0-9]+$",
       "[Chapter 1] H:Chapter 1 | P:文字。第一章还是。"},
      {"a pattern sees characters, not bytes", "卷一\n文字。", "^卷[一二三]$",
       "[卷一] H:卷一 | P:文字。"},
      {"none turns headings off", "第一章\n文字。", "none", "[书] P:第一章文字。"},
      {"nothing to speak is no book", "  \n* * *\n", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Options options = MakeOptions("书", c.pattern);
    Result<Book> book = ReadText(c.text, options);
    // A text with nothing to speak still succeeds, with no chapters, so the last case reaches the
    // outline and compares it with an empty string.
    ASSERT_TRUE(book) << book.error().Text();
    EXPECT_EQ(book->title, "书");
    EXPECT_EQ(Outline(*book), c.want);
  }
}

TEST(BookText, RefusesABadChapterPattern) {
  Result<Book> book = ReadText("文字", MakeOptions("书", "第(章"));
  ASSERT_FALSE(book);
  EXPECT_EQ(book.error().Text(), "章节标题的正则表达式无效：第(章");
}

TEST(BookText, LinksAreDroppedUnlessKept) {
  // The last paragraph is a link and nothing else: once that is removed, no empty block is left
  // behind.
  const std::string text =
      "官网 https://www.debian.org/。\n\n写信给 a.b@example.com\n\nhttps://x.org";
  Result<Book> dropped = ReadText(text, MakeOptions("书"));
  ASSERT_TRUE(dropped);
  EXPECT_EQ(Outline(*dropped), "[书] P:官网。 | P:写信给");
  Result<Book> kept = ReadText(text, MakeOptions("书", "", true));
  ASSERT_TRUE(kept);
  EXPECT_EQ(Outline(*kept),
            "[书] P:官网 https://www.debian.org/。 | P:写信给 a.b@example.com | P:https://x.org");
}

TEST(BookLinks, RemovesBareURLsAndAddresses) {
  struct Case {
    std::string name, text, want;
  };
  const Case cases[] = {
      {"URL before a CJK full stop", "详见https://www.debian.org/。", "详见。"},
      {"the blank before it goes too", "详见 https://www.debian.org/ 。", "详见 。"},
      {"between words one blank stays", "see http://a.org/x now", "see now"},
      {"trailing ASCII punctuation stays", "Go to https://a.org/x.html.", "Go to."},
      {"an unpartnered closing bracket stays", "（见 https://a.org/x）好", "（见）好"},
      {"a partnered bracket is the URL's", "(https://en.wikipedia.org/wiki/A_(b))", "()"},
      {"ASCII bracket outside", "(see https://a.org)", "(see)"},
      {"www without scheme", "访问www.example.com了解", "访问了解"},
      {"query and fragment", "https://a.org/p?q=1&r=2#top，然后", "，然后"},
      {"e-mail", "联系 zel-team+news@mail.example.cn。", "联系。"},
      {"e-mail without a top-level domain is kept", "user@localhost", "user@localhost"},
      {"an at sign alone is kept", "价格 @ 10 元", "价格 @ 10 元"},
      {"an address right after one removed starts after it", "a@b.cnx@c.cn", "@c.cn"},
      {"a word ending in www is no URL", "awww.b", "awww.b"},
      {"a scheme inside a word is no URL", "xhttp://a.org", "xhttp://a.org"},
      {"no link", "只有文字。", "只有文字。"},
      {"upper case scheme", "HTTPS://A.ORG 好", "好"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RemoveLinks(c.text), c.want);
  }
}

TEST(BookEntities, DecodesReferences) {
  struct Case {
    std::string text, want;
  };
  // A well-formed reference that yields no character is dropped: an unknown name, 0, the surrogate
  // D800, and 1114112, which is 0x110000, one past the last code point. AT&T has no semicolon and
  // a & b; has a blank after the ampersand, so both are plain text.
  const Case cases[] = {
      {"a &amp; b", "a & b"},
      {"&#20320;&#x597D;", "你好"},
      {"&lt;p&gt;", "<p>"},
      {"&nbsp;", "\u00A0"},
      {"&bogus;x", "x"},
      {"AT&T", "AT&T"},
      {"&#0;&#xD800;&#1114112;", ""},
      {"a & b;", "a & b;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(DecodeEntities(c.text), c.want);
  }
}

TEST(BookLexicon, ReplacesLongestMatchFirst) {
  // The input mixes what a hand-made file may hold: a byte order mark, a comment, both line
  // endings, an empty line and blanks around the word and its reading.
  Result<Lexicon> lexicon = Lexicon::Parse(
      "\xEF\xBB\xBF# 发音表\n"
      "重庆=崇庆\r\n"
      "长大=掌大\n"
      "\n"
      "  API = A P I  \n"
      "重庆大学=崇庆大学!\n"
      "大学生=大学声\n"
      "C#=C sharp\n"
      "长=掌\n"
      "长=常\n");
  ASSERT_TRUE(lexicon) << lexicon.error().Text();
  // Eight lines hold an entry, but 长 stands twice and counts once.
  EXPECT_EQ(lexicon->Size(), 7u);
  struct Case {
    std::string name, shown, spoken;
  };
  // Matching runs left to right and goes on after the matched word. In 长大学生 the match of 长大 at the
  // start uses up 大, so 大学生 is not found. In RAPID the letters API have other letters around them
  // and are left alone.
  const Case cases[] = {
      {"one word", "我在重庆长大", "我在崇庆掌大"},
      {"the longest entry at a place wins", "重庆大学生", "崇庆大学!生"},
      {"overlapping entries: the earlier start wins", "长大学生", "掌大学生"},
      {"the later entry for a word replaces the earlier", "长", "常"},
      {"a reading is not matched again", "API", "A P I"},
      {"ASCII words stand free", "RAPID 与 API。", "RAPID 与 A P I。"},
      {"an entry that ends in a symbol", "C#和C", "C sharp和C"},
      {"nothing to replace", "你好", "你好"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lexicon->Apply(c.shown).text, c.spoken);
  }
}

TEST(BookLexicon, MapsSpokenOffsetsBackToTheShownText) {
  Result<Lexicon> lexicon = Lexicon::Parse("API=A P I\n长大=掌大\n");
  ASSERT_TRUE(lexicon);
  const std::string shown = "看API文档长大了";
  Spoken spoken = lexicon->Apply(shown);
  ASSERT_EQ(spoken.text, "看A P I文档掌大了");
  ASSERT_EQ(spoken.replaced.size(), 2u);
  struct Case {
    std::string name, spokenPart, want;
  };
  const Case cases[] = {
      {"before any replacement", "看", "看"},
      {"a whole replacement", "A P I", "API"},
      {"between replacements", "文档", "文档"},
      {"after both", "了", "了"},
      {"half a replacement widens to all of it", "P I文", "API文"},
      {"everything", spoken.text, shown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    size_t begin = spoken.text.find(c.spokenPart);
    ASSERT_NE(begin, std::string::npos);
    // P I文 begins at 5, inside the replacement at 3 to 8. The start moves back to that of API, so
    // 5 to 11 becomes 3 to 9.
    Spoken::Span span = spoken.ToShown(begin, begin + c.spokenPart.size());
    EXPECT_EQ(shown.substr(span.begin, span.end - span.begin), c.want);
  }
}

TEST(BookLexicon, RefusesAMalformedLineNamingIt) {
  struct Case {
    std::string name, file, want;
  };
  // Comments and empty lines count too, so the number is the one an editor shows. Blanks and the
  // carriage return are cut off before a side is found empty.
  const Case cases[] = {
      {"no equals sign", "重庆=崇庆\n# 注释\n长大\n", "发音表第 3 行格式不对：缺少“=”"},
      {"empty left side", " = 读法\n", "发音表第 1 行格式不对：“=”左边是空的"},
      {"empty right side", "a=b\r\nc= \r\n", "发音表第 2 行格式不对：“=”右边是空的"},
      {"bad UTF-8", "a=b\n\n\xFF=x\n", "发音表第 3 行格式不对：不是有效的 UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<Lexicon> lexicon = Lexicon::Parse(c.file);
    ASSERT_FALSE(lexicon);
    EXPECT_EQ(lexicon.error().Text(), c.want);
  }
}

TEST(BookLexicon, DefaultPathIsInTheHomeFolder) {
  std::string path = DefaultLexiconPath("/home/u");
  EXPECT_TRUE(path == "/home/u/.zel/lexicon.txt" || path == "/home/u\\.zel\\lexicon.txt") << path;
}

}  // namespace
}  // namespace zel::book
