// A book written out as one line, so that a test compares a whole reading:
// "[title] H:heading | S:section | P:paragraph [next title] …", with
// " !text" after a chapter whose text is not its blocks joined by "\n".
#pragma once

#include <string>

#include "book/book.hpp"

namespace zel::book {

// Reader options with the book's default title.
inline Options MakeOptions(std::string title, std::string pattern = {}, bool readLinks = false,
                           bool readCode = false) {
  Options options;
  options.title = std::move(title);
  options.chapterPattern = std::move(pattern);
  options.readLinks = readLinks;
  options.readCode = readCode;
  return options;
}

inline std::string Outline(const Book& book) {
  std::string out;
  for (const Chapter& chapter : book.chapters) {
    if (!out.empty()) out += ' ';
    out += "[" + chapter.title + "]";
    bool first = true;
    std::string joined;
    for (const Block& block : chapter.blocks) {
      if (!joined.empty()) joined += '\n';
      joined += chapter.Text(block);
      out += first ? " " : " | ";
      first = false;
      out += block.kind == BlockKind::kHeading          ? "H:"
             : block.kind == BlockKind::kSectionHeading ? "S:"
                                                        : "P:";
      out += chapter.Text(block);
    }
    if (joined != chapter.text || chapter.blocks.empty()) out += " !text";
  }
  return out;
}

}  // namespace zel::book
