// Character classes as tables of code point ranges, and the cluster and edge
// steps built on them.
#include "split/chars.hpp"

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

constexpr Range kBlanks[] = {
    {0x20, 0x20},     {0x09, 0x09},     {0xA0, 0xA0},     {0x1680, 0x1680},
    {0x2000, 0x200A}, {0x202F, 0x202F}, {0x205F, 0x205F}, {0x3000, 0x3000},
};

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

constexpr Range kPunct[] = {
    {0x21, 0x2F},     {0x3A, 0x40},     {0x5B, 0x60},     {0x7B, 0x7E},     {0xA1, 0xA1},
    {0xA7, 0xA7},     {0xAB, 0xAB},     {0xB6, 0xB7},     {0xBB, 0xBB},     {0xBF, 0xBF},
    {0x2010, 0x2027}, {0x2030, 0x205E}, {0x3001, 0x3003}, {0x3008, 0x3011}, {0x3014, 0x301F},
    {0x3030, 0x3030}, {0x303D, 0x303D}, {0x30FB, 0x30FB}, {0xFE10, 0xFE19}, {0xFE30, 0xFE6B},
    {0xFF01, 0xFF0F}, {0xFF1A, 0xFF20}, {0xFF3B, 0xFF40}, {0xFF5B, 0xFF65},
};

constexpr Range kExtenders[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489},   {0x0591, 0x05BD},   {0x05BF, 0x05BF},   {0x05C1, 0x05C2},
    {0x05C4, 0x05C5}, {0x05C7, 0x05C7},   {0x0610, 0x061A},   {0x064B, 0x065F},   {0x0670, 0x0670},
    {0x0900, 0x0903}, {0x093A, 0x093C},   {0x093E, 0x094F},   {0x0951, 0x0957},   {0x0962, 0x0963},
    {0x0E31, 0x0E31}, {0x0E34, 0x0E3A},   {0x0E47, 0x0E4E},   {0x1AB0, 0x1AFF},   {0x1DC0, 0x1DFF},
    {0x200D, 0x200D}, {0x20D0, 0x20FF},   {0x302A, 0x302F},   {0x3099, 0x309A},   {0xFE00, 0xFE0F},
    {0xFE20, 0xFE2F}, {0x1F3FB, 0x1F3FF}, {0xE0020, 0xE007F}, {0xE0100, 0xE01EF},
};

// Zero-width spaces, joiners, direction marks and the like.
constexpr Range kFormats[] = {
    {0x200B, 0x200F}, {0x202A, 0x202E}, {0x2060, 0x206F}, {0xFEFF, 0xFEFF}};

constexpr char32_t kZWJ = 0x200D;

// How many characters endsCJK and startsCJK look past ("。”）" needs three).
constexpr int kEdgeLook = 8;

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
bool isExtender(char32_t c) { return c >= kExtenders[0].lo && inRanges(c, kExtenders); }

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
  // Nothing extends a control character or a line break.
  if (first.code < 0x20 || (first.code >= 0x7F && first.code <= 0x9F)) return cluster;
  char32_t last = first.code;
  while (cluster.end < text.size()) {
    Char next = charAt(text, cluster.end);
    // A joiner joins the next character, but never a control, a line break
    // or a blank, which are no part of a glyph.
    bool joinable =
        !(next.code < 0x20 || (next.code >= 0x7F && next.code <= 0x9F) || isBlank(next.code));
    if (!joinable || (last != kZWJ && !isExtender(next.code))) break;
    cluster.end += next.size;
    ++cluster.chars;
    last = next.code;
  }
  return cluster;
}

size_t countChars(std::string_view text) {
  size_t n = 0;
  for (size_t at = 0; at < text.size(); ++n) at += charAt(text, at).size;
  return n;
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
