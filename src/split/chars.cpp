// Character classes as tables of code point ranges, and the cluster and edge
// steps built on them. All of it is Unicode 15.0: the cluster step is UAX #29's
// extended grapheme clusters, on tables generated from GraphemeBreakProperty.txt
// and emoji-data.txt (grapheme_break.inc, by scripts/unicode_tables.py); the
// smaller tables below are written out by hand, each naming its source.
#include "split/chars.hpp"

#include <algorithm>
#include <iterator>
#include <span>

#include "base/text.hpp"

namespace zel::split::detail {

namespace {

struct Range {
  char32_t lo, hi;
};

bool inRanges(char32_t c, std::span<const Range> ranges) {
  for (const Range& r : ranges)
    if (c >= r.lo && c <= r.hi) return true;
  return false;
}

// White_Space (PropList.txt) but the line breaks U+000A-000D, U+0085, U+2028
// and U+2029.
constexpr Range kBlanks[] = {
    {0x20, 0x20},     {0x09, 0x09},     {0xA0, 0xA0},     {0x1680, 0x1680},
    {0x2000, 0x200A}, {0x202F, 0x202F}, {0x205F, 0x205F}, {0x3000, 0x3000},
};

// Whole blocks (Blocks.txt): the CJK, kana and bopomofo blocks, the
// ideographs' planes 2 and 3, and the full-width forms of U+FF00-FF9F and
// U+FFE0-FFE6 (East_Asian_Width F, and the half-width kana after them).
constexpr Range kCJK[] = {
    {0x2E80, 0x2FDF},   {0x2FF0, 0x2FFF},    // radicals, ideographic description
    {0x3000, 0x30FF},                        // CJK symbols and punctuation, kana
    {0x3100, 0x312F},   {0x3190, 0x31FF},    // bopomofo, kanbun, strokes
    {0x3200, 0x4DBF},   {0x4E00, 0x9FFF},    // enclosed, compatibility, ideographs
    {0xF900, 0xFAFF},   {0xFE10, 0xFE1F},    // compatibility ideographs, vertical forms
    {0xFE30, 0xFE6F},   {0xFF00, 0xFF9F},    // compatibility and small forms, full width
    {0xFFE0, 0xFFE6},   {0x1B000, 0x1B2FF},  // full-width signs, kana supplements
    {0x1F200, 0x1F2FF}, {0x20000, 0x3FFFF},  // enclosed ideographs, extensions B to H
};

// General_Category P (UnicodeData.txt) of ASCII, Latin-1, General
// Punctuation, CJK Symbols and Punctuation and the CJK compatibility, vertical
// and full-width forms, with the ASCII symbols (S) and a few CJK ones
// (U+3012-3013 〒〓, U+3030 〰) that speech does not read out either; the
// dashes and quotes of U+2010-2027 whole, and U+2030-205E (per mille, primes,
// ‹›, ※, ⁂...) whole, letters being none of them.
constexpr Range kPunct[] = {
    {0x21, 0x2F},     {0x3A, 0x40},     {0x5B, 0x60},     {0x7B, 0x7E},     {0xA1, 0xA1},
    {0xA7, 0xA7},     {0xAB, 0xAB},     {0xB6, 0xB7},     {0xBB, 0xBB},     {0xBF, 0xBF},
    {0x2010, 0x2027}, {0x2030, 0x205E}, {0x3001, 0x3003}, {0x3008, 0x3011}, {0x3014, 0x301F},
    {0x3030, 0x3030}, {0x303D, 0x303D}, {0x30FB, 0x30FB}, {0xFE10, 0xFE19}, {0xFE30, 0xFE6B},
    {0xFF01, 0xFF0F}, {0xFF1A, 0xFF20}, {0xFF3B, 0xFF40}, {0xFF5B, 0xFF65},
};

// Grapheme_Cluster_Break values; kOther is every code point the table lacks.
enum class Break {
  kOther,
  kPrepend,
  kCR,
  kLF,
  kControl,
  kExtend,
  kRegionalIndicator,
  kSpacingMark,
  kL,
  kV,
  kT,
  kLV,
  kLVT,
  kZWJ,
};

struct BreakRange {
  char32_t lo, hi;
  Break value;
};

#include "split/grapheme_break.inc"

Break breakOf(char32_t c) {
  if (c < 0x7F)
    return c == '\r'   ? Break::kCR
           : c == '\n' ? Break::kLF
           : c < 0x20  ? Break::kControl
                       : Break::kOther;
  const BreakRange* end = std::end(kBreakClasses);
  const BreakRange* r = std::upper_bound(std::begin(kBreakClasses), end, c,
                                         [](char32_t v, const BreakRange& x) { return v < x.lo; });
  if (r == std::begin(kBreakClasses) || c > (r - 1)->hi) return Break::kOther;
  return (r - 1)->value;
}

bool isPictographic(char32_t c) {
  if (c < 0xA9) return false;
  const Range* end = std::end(kPictographic);
  const Range* r = std::upper_bound(std::begin(kPictographic), end, c,
                                    [](char32_t v, const Range& x) { return v < x.lo; });
  return r != std::begin(kPictographic) && c <= (r - 1)->hi;
}

bool isBreakControl(Break b) { return b == Break::kControl || b == Break::kCR || b == Break::kLF; }

// What the cluster so far says about the next character, for the rules that
// look further back than one character.
struct ClusterState {
  bool pictographicRun = false;  // it ends in Extended_Pictographic Extend*
  bool pictographicZWJ = false;  // it ends in Extended_Pictographic Extend* ZWJ
  size_t regionalRun = 0;        // Regional_Indicators it ends with
};

// Whether no boundary falls between prev and next (UAX #29, GB3 to GB13).
bool joins(Break prev, Break next, char32_t nextCode, const ClusterState& st) {
  if (prev == Break::kCR && next == Break::kLF) return true;       // GB3
  if (isBreakControl(prev) || isBreakControl(next)) return false;  // GB4, GB5
  if (prev == Break::kL)                                           // GB6
    return next == Break::kL || next == Break::kV || next == Break::kLV || next == Break::kLVT ||
           next == Break::kExtend || next == Break::kZWJ || next == Break::kSpacingMark;
  if ((prev == Break::kLV || prev == Break::kV) && (next == Break::kV || next == Break::kT))
    return true;                                                                     // GB7
  if ((prev == Break::kLVT || prev == Break::kT) && next == Break::kT) return true;  // GB8
  if (next == Break::kExtend || next == Break::kZWJ || next == Break::kSpacingMark)
    return true;                             // GB9, GB9a
  if (prev == Break::kPrepend) return true;  // GB9b
  if (prev == Break::kZWJ && st.pictographicZWJ && isPictographic(nextCode)) return true;  // GB11
  if (prev == Break::kRegionalIndicator && next == Break::kRegionalIndicator)
    return st.regionalRun % 2 == 1;  // GB12, GB13
  return false;                      // GB999
}

// Zero-width spaces, joiners, direction marks and the like: General_Category
// Cf of General Punctuation (U+2065, unassigned, with them), and U+FEFF.
constexpr Range kFormats[] = {
    {0x200B, 0x200F}, {0x202A, 0x202E}, {0x2060, 0x206F}, {0xFEFF, 0xFEFF}};

// The verdict one character gives on its side of a join: CJK, not CJK, or
// look further.
enum class Edge { kIsCJK, kNotCJK, kLookPast };

Edge edgeOf(char32_t c) {
  if (isCJK(c)) return Edge::kIsCJK;
  if (isPunct(c) || isExtender(c)) return Edge::kLookPast;
  return Edge::kNotCJK;
}

}  // namespace

// Each class answers ASCII, most of most texts, before it walks its table.

bool isBlank(char32_t c) { return c < 0x80 ? c == ' ' || c == '\t' : inRanges(c, kBlanks); }
bool isCJK(char32_t c) { return c >= kCJK[0].lo && inRanges(c, kCJK); }
bool isExtender(char32_t c) {
  if (c < 0x300) return false;
  Break b = breakOf(c);
  return b == Break::kExtend || b == Break::kZWJ || b == Break::kSpacingMark;
}

bool isPunct(char32_t c) {
  if (c < 0x80) return c > 0x20 && c < 0x7F && !IsAlnumASCII(static_cast<char>(c));
  return inRanges(c, kPunct);
}

bool isSilent(char32_t c) {
  if (c < 0x80) return !IsAlnumASCII(static_cast<char>(c));
  return isBlank(c) || isPunct(c) || isExtender(c) || inRanges(c, kFormats);
}

Char charAt(std::string_view text, size_t at) {
  Rune r = DecodeRune(text, at);
  return r.valid ? Char{r.code, r.size} : Char{0xFFFD, 1};
}

Char charBefore(std::string_view text, size_t end) {
  size_t start = end - 1;
  // Back over at most three continuation bytes to where the character begins.
  for (int i = 0; i < 3 && start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80;
       ++i)
    --start;
  Char c = charAt(text, start);
  if (start + c.size == end) return c;
  return {0xFFFD, 1};
}

Cluster clusterAt(std::string_view text, size_t at) {
  Char first = charAt(text, at);
  Cluster cluster{at + first.size, 1, first.code};
  Break prev = breakOf(first.code);
  ClusterState st{isPictographic(first.code), false, prev == Break::kRegionalIndicator ? 1u : 0u};
  while (cluster.end < text.size()) {
    Char next = charAt(text, cluster.end);
    Break b = breakOf(next.code);
    if (!joins(prev, b, next.code, st)) break;
    st.pictographicZWJ = b == Break::kZWJ && st.pictographicRun;
    st.pictographicRun = isPictographic(next.code) || (st.pictographicRun && b == Break::kExtend);
    st.regionalRun = b == Break::kRegionalIndicator ? st.regionalRun + 1 : 0;
    cluster.end += next.size;
    ++cluster.chars;
    prev = b;
  }
  return cluster;
}

size_t skipBlanks(std::string_view text, size_t at) {
  while (at < text.size()) {
    Char c = charAt(text, at);
    if (!isBlank(c.code)) break;
    at += c.size;
  }
  return at;
}

std::string_view trimBlanks(std::string_view text) {
  text.remove_prefix(skipBlanks(text, 0));
  size_t end = text.size();
  while (end > 0) {
    Char c = charBefore(text, end);
    if (!isBlank(c.code)) break;
    end -= c.size;
  }
  return text.substr(0, end);
}

bool endsCJK(std::string_view text) {
  size_t end = text.size();
  for (int i = 0; i < kEdgeLook && end > 0; ++i) {
    Char c = charBefore(text, end);
    Edge edge = edgeOf(c.code);
    if (edge != Edge::kLookPast) return edge == Edge::kIsCJK;
    end -= c.size;
  }
  return false;
}

bool startsCJK(std::string_view text) {
  size_t at = 0;
  for (int i = 0; i < kEdgeLook && at < text.size(); ++i) {
    Char c = charAt(text, at);
    Edge edge = edgeOf(c.code);
    if (edge != Edge::kLookPast) return edge == Edge::kIsCJK;
    at += c.size;
  }
  return false;
}

bool speaks(std::string_view text) {
  for (size_t at = 0; at < text.size();) {
    Char c = charAt(text, at);
    if (!isSilent(c.code)) return true;
    at += c.size;
  }
  return false;
}

}  // namespace zel::split::detail
