// Markdown read as a listener hears it: a book of the text a reader of the
// rendered page sees, without markup. Knows no service and does no I/O.
#pragma once

#include <string_view>

#include "base/error.hpp"
#include "book/book.hpp"

namespace zel::markdown {

// A Markdown text (UTF-8, CommonMark with GitHub's tables and strikethrough,
// parsed by cmark-gfm) as a book:
// - A leading front matter block ("---" line, anything, "---" or "..." line)
//   is left out.
// - Emphasis, heading and list markers, block-quote marks, rules, raw HTML
//   (blocks and inline tags) are not read; character references are decoded.
// - A link reads its text, never its URL; an image reads its alt text;
//   inline code is read as text.
// - Fenced and indented code blocks are left out, unless options.readCode.
// - A table is read row by row, one paragraph a row, its non-empty cells
//   joined with "，".
// - "#" and "##" headings (ATX and Setext) start chapters; deeper ones are
//   section headings. The book's title is the first "#" heading's text, else
//   options.title.
// Every block then goes through book::Builder's rules (links removed unless
// options.readLinks). Fails ("Markdown 文本无法解析") only if cmark-gfm cannot
// be set up (no memory, or its extensions missing).
Result<book::Book> Read(std::string_view utf8, const book::Options& options);

}  // namespace zel::markdown
