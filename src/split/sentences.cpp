// Sentences: each paragraph is scanned for endings (an end mark with the
// marks and closing quotes after it), then silent pieces join a neighbour.
#include <string>
#include <vector>

#include "split/chars.hpp"
#include "split/split.hpp"

namespace zel::split {

namespace {

using namespace detail;

constexpr char32_t kEllipsis = 0x2026;

// Marks that end a sentence wherever they stand.
bool isHardEnd(char32_t c) {
  switch (c) {
    case U'。':
    case U'！':
    case U'？':
    case U'；':
    case '!':
    case '?':
    case ';':
      return true;
    default:
      return false;
  }
}

bool isCloser(char32_t c) {
  switch (c) {
    case U'」':
    case U'』':
    case U'”':
    case U'’':
    case U'）':
    case U'》':
    case U'】':
    case U'〕':
    case U'〉':
    case U'〗':
    case U'〙':
    case U'］':
    case U'｝':
    case '"':
    case '\'':
    case ')':
    case ']':
    case '}':
      return true;
    default:
      return false;
  }
}

// The run of end marks, ellipses, closing quotes and brackets from byte `at`,
// and whether it holds a mark that ends a sentence by itself.
struct Ending {
  size_t end = 0;
  bool hard = false;
};

Ending endingAt(std::string_view p, size_t at) {
  Ending e{at, false};
  char32_t prev = 0;
  while (e.end < p.size()) {
    Char c = charAt(p, e.end);
    if (isHardEnd(c.code) || (c.code == kEllipsis && prev == kEllipsis))
      e.hard = true;
    else if (c.code != '.' && c.code != kEllipsis && !isCloser(c.code) && !isExtender(c.code))
      break;
    prev = c.code;
    e.end += c.size;
  }
  return e;
}

// A stretch of the paragraph that a sentence is made of.
struct Span {
  size_t begin = 0, end = 0;
  bool speaks = false;
};

// The stretches of one paragraph, cut after each ending.
std::vector<Span> cutAtEndings(std::string_view p) {
  std::vector<Span> spans;
  size_t start = 0;
  for (size_t at = 0; at < p.size();) {
    Char c = charAt(p, at);
    bool opens =
        isHardEnd(c.code) || c.code == '.' ||
        (c.code == kEllipsis && at + c.size < p.size() && charAt(p, at + c.size).code == kEllipsis);
    if (!opens) {
      at += c.size;
      continue;
    }
    Ending e = endingAt(p, at);
    at = e.end;
    if (!e.hard && at < p.size() && !isBlank(charAt(p, at).code)) continue;
    spans.push_back({start, at, speaks(p.substr(start, at - start))});
    at = start = skipBlanks(p, at);
  }
  if (start < p.size()) spans.push_back({start, p.size(), speaks(p.substr(start))});
  return spans;
}

// Joins each silent stretch to the one before it, or to the next when it
// opens the paragraph.
std::vector<Span> joinSilent(const std::vector<Span>& spans) {
  std::vector<Span> out;
  for (const Span& s : spans) {
    if (!out.empty() && (!s.speaks || !out.back().speaks)) {
      out.back().end = s.end;
      out.back().speaks = out.back().speaks || s.speaks;
    } else {
      out.push_back(s);
    }
  }
  return out;
}

void addParagraph(std::string_view p, std::vector<Sentence>& out) {
  p = trimBlanks(p);
  for (const Span& s : joinSilent(cutAtEndings(p))) {
    std::string_view text = trimBlanks(p.substr(s.begin, s.end - s.begin));
    if (!text.empty()) out.push_back({text, countChars(text), false});
  }
  if (!p.empty() && !out.empty()) out.back().paragraphEnd = true;
}

}  // namespace

std::vector<Sentence> Sentences(std::string_view normalized) {
  std::vector<Sentence> out;
  size_t start = 0;
  while (start < normalized.size()) {
    size_t end = normalized.find('\n', start);
    if (end == std::string_view::npos) end = normalized.size();
    addParagraph(normalized.substr(start, end - start), out);
    start = end + 1;
  }
  return out;
}

}  // namespace zel::split
