// Normalising: one pass over the characters that builds lines (blanks
// collapsed, controls dropped), joins them into paragraphs at soft wraps, and
// keeps the paragraphs that hold something to speak.
#include <string>

#include "base/text.hpp"
#include "split/chars.hpp"
#include "split/split.hpp"

namespace zel::split {

namespace {

using namespace detail;

// Controls other than the tab and the line breaks, and U+FEFF.
bool isControl(char32_t c) {
  return (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || (c >= 0x7F && c <= 0x9F) ||
         c == 0xFEFF;
}

// The text, whose end is the paragraph being made, and the start of the line
// being read. The paragraph is written into the text as it grows (and cut off
// again when it turns out to have nothing to speak), and so is a line once
// its first characters have shown how it joins the paragraph, so that a text
// of one long line is held no second time.
class Normalizer {
 public:
  // The text only ever shrinks: each blank run, line break or soft wrap
  // becomes at most one byte.
  explicit Normalizer(size_t inputSize) { out_.reserve(inputSize); }

  void add(char32_t c, std::string_view bytes) {
    if (isBlank(c)) {
      blankPending_ = lineHasText_;
      return;
    }
    std::string& to = lineWritten_ ? out_ : lineStart_;
    if (blankPending_) to += ' ';
    blankPending_ = false;
    to += bytes;
    lineHasText_ = true;
    if (!isSilent(c)) speaks_ = true;
    // startsCJK reads no further than this: the join is known.
    if (!lineWritten_ && lineStart_.size() >= 4 * kEdgeLook) writeLine();
  }

  void endLine() {
    blankPending_ = false;
    if (!lineHasText_) return endParagraph();
    if (!lineWritten_) writeLine();
    lineHasText_ = lineWritten_ = false;
  }

  void endParagraph() {
    if (!speaks_) out_.resize(kept_);
    kept_ = out_.size();
    inParagraph_ = false;
    speaks_ = false;
  }

  std::string finish() {
    endLine();
    endParagraph();
    return std::move(out_);
  }

 private:
  // Joins the line's start to the paragraph: a soft wrap is a blank unless
  // CJK stands on either side.
  void writeLine() {
    if (!inParagraph_) {
      if (!out_.empty()) out_ += '\n';
      paragraphStart_ = out_.size();
      inParagraph_ = true;
    } else if (!endsCJK(std::string_view(out_).substr(paragraphStart_)) && !startsCJK(lineStart_)) {
      out_ += ' ';
    }
    out_ += lineStart_;
    lineStart_.clear();
    lineWritten_ = true;
  }

  std::string out_, lineStart_;
  size_t kept_ = 0;            // the end of the last paragraph kept
  size_t paragraphStart_ = 0;  // where the paragraph being made starts in out_
  bool inParagraph_ = false;   // a line of it has been written
  bool lineHasText_ = false;   // the line holds a character that is not blank
  bool lineWritten_ = false;   // the line's start is in out_; the rest goes there
  bool blankPending_ = false;
  bool speaks_ = false;  // the paragraph holds a character that is not silent
};

}  // namespace

std::string Normalize(std::string_view utf8) {
  Normalizer n(utf8.size());
  for (size_t at = 0; at < utf8.size();) {
    Rune r = DecodeRune(utf8, at);
    std::string_view bytes = utf8.substr(at, r.size);
    at += r.size;
    if (!r.valid || isControl(r.code)) continue;
    if (r.code == '\r') {
      if (at < utf8.size() && utf8[at] == '\n') ++at;
      n.endLine();
    } else if (r.code == '\n' || r.code == 0x2028) {
      n.endLine();
    } else if (r.code == 0x2029) {
      n.endLine();
      n.endParagraph();
    } else {
      n.add(r.code, bytes);
    }
  }
  return n.finish();
}

}  // namespace zel::split
