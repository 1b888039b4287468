// The pronunciation list: words replaced by how they should be read, in what
// is sent for synthesis and never in what is shown, with the map back from
// the spoken text to the shown one that subtitles need.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace zel::book {

// One replacement made in a text: shown[shownBegin, shownEnd) became
// spoken[spokenBegin, spokenEnd). Offsets are bytes.
struct Replacement {
  size_t shownBegin = 0, shownEnd = 0;
  size_t spokenBegin = 0, spokenEnd = 0;
};

struct Spoken {
  std::string text;                   // what is sent
  std::vector<Replacement> replaced;  // in order, not overlapping

  // The stretch of the shown text that spoken[begin, end) reads: offsets
  // outside any replacement move by the replacements before them; one inside
  // a replacement widens to the whole of it (begin to its start, end to its
  // end), so that a cue never shows half a word.
  struct Span {
    size_t begin = 0, end = 0;
  };
  Span ToShown(size_t begin, size_t end) const;
};

class Lexicon {
 public:
  // The file's bytes: UTF-8 (a leading BOM dropped), one entry a line as
  // 原文=读法, both sides trimmed of blanks. A line whose first non-blank
  // character is "#" is a comment, and a blank line is skipped; "#" anywhere
  // else is text (C#=C sharp), so there are no trailing comments. The first
  // "=" splits a line. A line without "=", with an empty side, or that is not
  // UTF-8 is refused: "发音表第 N 行格式不对：…" with N counted from 1 (LF,
  // CRLF or CR ends a line). A later entry for the same word replaces the
  // earlier one.
  static Result<Lexicon> Parse(std::string_view bytes);

  bool Empty() const { return words_ == 0; }
  size_t Size() const { return words_; }

  // The text with every entry replaced, scanning from the start: at each
  // character the longest entry that matches there wins, and scanning goes
  // on after it, so replacements never overlap and their readings are never
  // matched again. An entry that starts (ends) with an ASCII letter or digit
  // matches only where the text has none right before (after) it, so API is
  // replaced in "API 文档" and not in "RAPID".
  Spoken Apply(std::string_view shown) const;

 private:
  struct Node {
    std::vector<std::pair<unsigned char, std::uint32_t>> next;  // sorted by byte
    std::int32_t reading = -1;                                  // into readings_
  };
  std::uint32_t child(std::uint32_t node, unsigned char byte) const;
  void insert(std::string_view word, std::string_view reading);

  std::vector<Node> nodes_{Node{}};
  std::vector<std::string> readings_;
  size_t words_ = 0;
};

// Where the pronunciation list is looked for when none is named: the folder
// .zel in the given home folder, file lexicon.txt, joined with this system's
// separator ("/" or "\").
std::string DefaultLexiconPath(std::string_view home);

}  // namespace zel::book
