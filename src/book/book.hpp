// One model of a book, whatever it was read from (plain text, Markdown, EPUB):
// chapters of blocks of UTF-8 text, what is shown and, before the lexicon,
// what is spoken. The readers of each format fill it; knows no service and
// does no I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace zel::book {

enum class BlockKind : std::uint8_t {
  kParagraph,
  kHeading,         // the chapter's heading: only ever its first block
  kSectionHeading,  // a heading inside a chapter: a pause, no new chapter
};

// One block of a chapter: a span of Chapter::text, so that a long book costs
// one copy of its text and twelve bytes a paragraph.
struct Block {
  BlockKind kind = BlockKind::kParagraph;
  std::uint32_t begin = 0;  // bytes of Chapter::text
  std::uint32_t size = 0;
};

struct Chapter {
  std::string title;  // never empty unless the book's title is
  // The blocks' texts in order, each joined to the next by one "\n": a text
  // of the form split::Normalize gives (one paragraph a line, trimmed, no
  // empty line, each with something to speak), ready for split::Pack.
  std::string text;
  std::vector<Block> blocks;  // in order, at least one

  std::string_view Text(const Block& block) const {
    return std::string_view(text).substr(block.begin, block.size);
  }
};

struct Book {
  std::string title;              // the input's own title, else the caller's default
  std::string author;             // may be empty
  std::string cover;              // the cover image's bytes, may be empty
  std::string coverType;          // its media type ("image/jpeg"), empty when there is none
  std::vector<Chapter> chapters;  // in reading order; empty when nothing is left to speak
};

// What a reader is told besides its input.
struct Options {
  // The book's title when the input names none (the file name without its
  // extension); also the title of text that comes before the first heading.
  std::string title;
  // Plain text only: "" the built-in heading rule, "none" no headings, else
  // an ECMAScript regular expression that a whole trimmed line must match.
  std::string chapterPattern;
  bool readLinks = false;  // keep bare URLs and e-mail addresses in the text
  bool readCode = false;   // Markdown: read code blocks rather than skip them
};

// Assembles a book block by block, as every reader hands over what it found,
// so that each format follows the same rules: every text goes through
// split::Normalize (a raw text may hold several paragraphs, soft wraps joined
// by its CJK rule), then, unless Options::readLinks, RemoveLinks, then
// Normalize again; a paragraph left with nothing to speak is dropped.
class Builder {
 public:
  explicit Builder(const Options& options);

  // A new chapter with this title (a document of an EPUB named by its table
  // of contents). A Heading that comes next, before any other block, is its
  // heading and keeps the title given here.
  void StartChapter(std::string_view title);
  // A heading that starts a chapter titled with its text (or is the heading
  // of the chapter StartChapter just began). One with nothing to speak is
  // dropped and starts nothing.
  void Heading(std::string_view raw);
  // Whether a Heading now would begin a new chapter rather than head the
  // one just started: false right after StartChapter.
  bool InChapterBody() const;
  void Section(std::string_view raw);
  void Paragraph(std::string_view raw);

  // The book: text before the first heading is a chapter titled with the
  // book's title; chapters with no block are left out. `title` is the book's
  // title (Options::title when empty).
  Book Finish(std::string title = {});

 private:
  void add(BlockKind kind, std::string_view raw);
  void append(BlockKind kind, std::string_view normalized);

  const Options& options_;
  std::vector<Chapter> chapters_;
  std::vector<bool> titled_;  // per chapter: whether its title is set yet
  bool fresh_ = false;        // the last chapter was just started by StartChapter
};

// The paragraph without its bare URLs (http://, https://, ftp://, file://,
// and www. addresses at a word's start) and e-mail addresses. A URL ends at a
// blank, a character that is not ASCII, or one of <>"`; trailing punctuation
// (.,;:!?' and a ")" "]" "}" with no partner in the URL) is not part of it. A
// blank before a removed address goes too when a blank, punctuation or the
// end follows it, so "见 https://a.org 。" is "见 。" and not "见  。".
std::string RemoveLinks(std::string_view paragraph);

// The text of an HTML character reference without its "&" and ";" ("amp",
// "#20320", "#x4F60", "nbsp"), or "" for one this does not know (then it is
// not spoken). The common named ones and every numeric one are known.
std::string EntityText(std::string_view name);

// Every "&name;" reference in text replaced by EntityText (one it does not
// know is dropped); a lone "&" stays.
std::string DecodeEntities(std::string_view text);

// Plain text (UTF-8, as split::Decode gives) as a book. A line is a heading
// when, trimmed, it is "第" + a number (Arabic or full-width digits, or
// Chinese numerals 零〇一二三四五六七八九十百千万两 and 壹贰叁肆伍陆柒捌玖拾佰仟) +
// one of 章回节卷部篇 (blanks allowed between the three), alone or followed by
// a separator (a blank, "：" ":" "、" "." "．" "·" "-" "—") and a title of at
// most 30 characters holding none of 。，；, (so "第一部分介绍了背景。" and
// "第二回合开始了" are running text); or one of 序 序章 序言 引子 楔子 前言 尾声
// 后记 终章 standing alone. Options::chapterPattern replaces that rule. A
// line longer than 200 bytes is never a heading. Heading lines are found
// before soft wraps are joined, so a heading on its own line needs no blank
// line around it and is never joined to the text beside it. Fails only on a
// chapter pattern that is not a valid regular expression.
Result<Book> ReadText(std::string_view utf8, const Options& options);

// Whether a trimmed line is a heading by the built-in rule above.
bool IsHeadingLine(std::string_view line);

}  // namespace zel::book
