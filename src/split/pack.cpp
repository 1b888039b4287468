// Packing sentences into pieces and cues, with the one cutter that shortens a
// text that is too long (used for pieces and cues alike), and the preview.
#include <algorithm>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "split/chars.hpp"
#include "split/sentence_walk.hpp"
#include "split/split.hpp"

namespace zel::split {

namespace {

using namespace detail;

constexpr size_t kNone = std::string_view::npos;

// A cue shorter than this takes in the sentence after it (see Pack).
constexpr size_t kShortCue = 4;

// Full-width clause marks cut wherever they stand; ASCII ones only before a
// blank or the end, so that 1,000 and http: stay whole.
bool isClauseMark(std::string_view text, const Cluster& c) {
  switch (c.code) {
    case U'，':
    case U'、':
    case U'：':
    case U'—':
    case U'；':
    case U'？':
    case U'！':
      return true;
    case ',':
    case ':':
    case ';':
    case '?':
    case '!':
      return c.end == text.size() || isBlank(charAt(text, c.end).code);
    default:
      return false;
  }
}

struct Part {
  std::string_view text;
  size_t chars = 0;
};

Part makePart(std::string_view text) {
  text = trimBlanks(text);
  return {text, CountCodePoints(text)};
}

// Where a text that starts at `at` may be cut so that at most `limit` code
// points stay left of the cut.
struct Window {
  size_t fit = 0;        // the end of the last cluster that fits
  size_t beforeFit = 0;  // where that cluster starts
  size_t firstEnd = 0;   // the end of the first cluster, which may not fit
  size_t mark = kNone;   // the end of the last clause mark that fits
  size_t blank = kNone;  // the last blank, past the first character, at or before fit
  size_t blankEnd = kNone;
};

Window windowAt(std::string_view text, size_t at, size_t limit) {
  Window w{.fit = at, .beforeFit = at, .firstEnd = clusterAt(text, at).end};
  size_t used = 0;
  for (size_t p = at; p < text.size();) {
    Cluster c = clusterAt(text, p);
    if (p > at && c.chars == 1 && isBlank(c.code)) {
      w.blank = p;
      w.blankEnd = c.end;
    }
    if (used + c.chars > limit) break;
    used += c.chars;
    w.beforeFit = p;
    p = w.fit = c.end;
    if (isClauseMark(text, c)) w.mark = p;
  }
  return w;
}

// The text in parts of at most `limit` code points: cut at the last clause
// mark, else the last blank (dropped), else the limit; a cluster longer than
// the limit alone. A cut at the limit that punctuation follows moves back one
// cluster, so that a "。" never makes a part of its own. Blanks at the parts'
// edges are dropped.
std::vector<Part> cut(std::string_view text, size_t limit) {
  std::vector<Part> parts;
  size_t at = skipBlanks(text, 0);
  size_t left = CountCodePoints(text.substr(at));
  while (at < text.size()) {
    if (left <= limit) {
      parts.push_back(makePart(text.substr(at)));
      break;
    }
    Window w = windowAt(text, at, limit);
    size_t end = w.fit, next = w.fit;
    if (w.fit == at) {
      end = next = w.firstEnd;
    } else if (w.mark != kNone) {
      end = next = w.mark;
    } else if (w.blank != kNone) {
      end = w.blank;
      next = w.blankEnd;
    } else if (w.beforeFit > at && isPunct(charAt(text, w.fit).code)) {
      end = next = w.beforeFit;
    }
    parts.push_back(makePart(text.substr(at, end - at)));
    next = skipBlanks(text, next);
    left -= CountCodePoints(text.substr(at, next - at));
    at = next;
  }
  return parts;
}

// Fills pieces one sentence (or part of one) at a time.
class Packer {
 public:
  Packer(size_t maxChars, size_t cueMax)
      : maxChars_(std::max<size_t>(maxChars, 1)), cueMax_(std::max<size_t>(cueMax, 1)) {}

  void addSentence(const Sentence& s) {
    Part whole = makePart(s.text);
    if (whole.text.empty()) return;
    if (whole.chars <= maxChars_) return add(whole, s.paragraphEnd);
    closePiece();
    std::vector<Part> parts = cut(whole.text, maxChars_);
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
      add(parts[i], false);
      closePiece();
    }
    add(parts.back(), s.paragraphEnd);
  }

  // Ends the piece being filled, if any: what comes next starts another.
  void endPiece() { closePiece(); }

  std::vector<Piece> finish() {
    closePiece();
    return std::move(pieces_);
  }

 private:
  void add(const Part& part, bool paragraphEnd) {
    size_t joinAt = piece_.text.size();
    if (!piece_.text.empty()) {
      std::string_view join = joinBefore(part.text);
      if (piece_.chars + join.size() + part.chars > maxChars_) {
        closePiece();
        joinAt = 0;
      } else {
        piece_.text += join;
        piece_.chars += join.size();
      }
    }
    size_t joinChars = piece_.text.size() - joinAt;
    size_t begin = piece_.text.size();
    piece_.text += part.text;
    piece_.chars += part.chars;
    paragraphEnd_ = paragraphEnd;
    if (part.chars <= cueMax_) {
      // Never across a paragraph's end: a short heading keeps its own cue.
      if (!piece_.cues.empty() && piece_.cues.back().chars < kShortCue &&
          piece_.cues.back().chars + joinChars + part.chars <= cueMax_ &&
          std::string_view(piece_.text).substr(joinAt, begin - joinAt).find('\n') ==
              std::string_view::npos) {
        CueSpan& last = piece_.cues.back();
        last.end = static_cast<uint32_t>(piece_.text.size());
        last.chars = static_cast<uint32_t>(last.chars + joinChars + part.chars);
        return;
      }
      addCue(begin, piece_.text.size(), part.chars);
      return;
    }
    for (const Part& cue : cut(part.text, cueMax_)) {
      size_t at = begin + static_cast<size_t>(cue.text.data() - part.text.data());
      addCue(at, at + cue.text.size(), cue.chars);
    }
  }

  void addCue(size_t begin, size_t end, size_t chars) {
    piece_.cues.push_back(
        {static_cast<uint32_t>(begin), static_cast<uint32_t>(end), static_cast<uint32_t>(chars)});
  }

  // A line break after a paragraph's end, nothing next to CJK, else a blank.
  std::string_view joinBefore(std::string_view next) const {
    if (paragraphEnd_) return "\n";
    return endsCJK(piece_.text) || startsCJK(next) ? "" : " ";
  }

  // A piece is kept as long as the run, so it keeps no room to grow.
  void closePiece() {
    if (!piece_.text.empty()) {
      piece_.text.shrink_to_fit();
      piece_.cues.shrink_to_fit();
      piece_.paragraphEnd = paragraphEnd_;
      pieces_.push_back(std::move(piece_));
    }
    piece_ = {};
  }

  size_t maxChars_, cueMax_;
  std::vector<Piece> pieces_;
  Piece piece_;
  bool paragraphEnd_ = false;  // the piece's last sentence ended its paragraph
};

}  // namespace

std::vector<Piece> Pack(std::string_view normalized, size_t maxChars, size_t cueMax,
                        const std::function<bool(std::string_view)>& standsAlone) {
  Packer packer(maxChars, cueMax);
  bool paragraphStart = true;
  bool afterLone = false;  // the paragraph before was one sentence standsAlone took
  eachSentence(normalized, [&](const Sentence& s) {
    bool lone = standsAlone && paragraphStart && s.paragraphEnd && standsAlone(s.text);
    if (afterLone && paragraphStart && !lone) packer.endPiece();
    packer.addSentence(s);
    afterLone = lone;
    paragraphStart = s.paragraphEnd;
  });
  return packer.finish();
}

std::string Preview(std::string_view text, size_t chars) {
  std::string out;
  size_t used = 0;
  bool gap = false;  // blanks or line breaks since the last character written
  for (size_t at = 0; at < text.size();) {
    Cluster c = clusterAt(text, at);
    // A line break is a cluster of its own, CR LF one of two.
    if ((c.chars == 1 && isBlank(c.code)) || c.code == '\n' || c.code == '\r') {
      gap = !out.empty();
      at = c.end;
      continue;
    }
    size_t need = (gap ? 1 : 0) + c.chars;
    if (used + need > chars) return out + "…";
    if (gap) out += ' ';
    out += text.substr(at, c.end - at);
    used += need;
    gap = false;
    at = c.end;
  }
  return out;
}

}  // namespace zel::split
