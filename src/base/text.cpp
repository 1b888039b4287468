// ASCII case, trimming, UTF-8, code points and columns, and the terminal-safe
// display of outside text.
#include "base/text.hpp"

#include <algorithm>

namespace zel {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Takes the byte as unsigned so that both nibbles index kHex from 0 to 15: 0x1B gives 1 and 11,
// written as \x1b.
void appendByteEscape(std::string& out, unsigned char byte) {
  out += "\\x";
  out += kHex[byte >> 4];
  out += kHex[byte & 15];
}

}  // namespace

std::string ToLowerASCII(std::string_view text) {
  std::string out(text);
  // Bytes from 0x80 up pass through unchanged, so multi-byte UTF-8 sequences survive the
  // byte-by-byte walk.
  for (char& c : out) c = ToLowerASCII(c);
  return out;
}

bool EqualFold(std::string_view a, std::string_view b) {
  // ASCII folding never changes a length, so unequal sizes settle the answer, and the loop may
  // index b by a's size.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ToLowerASCII(a[i]) != ToLowerASCII(b[i])) return false;
  return true;
}

bool HasPrefixFold(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualFold(text.substr(0, prefix.size()), prefix);
}

std::string_view TrimLeft(std::string_view text, std::string_view chars) {
  size_t start = text.find_first_not_of(chars);
  // With nothing left to keep, start is npos, and substr(npos) would throw; hence the empty view.
  return start == std::string_view::npos ? std::string_view{} : text.substr(start);
}

std::string_view TrimRight(std::string_view text, std::string_view chars) {
  size_t end = text.find_last_not_of(chars);
  return end == std::string_view::npos ? std::string_view{} : text.substr(0, end + 1);
}

std::string_view TrimSpace(std::string_view text, std::string_view chars) {
  return TrimRight(TrimLeft(text, chars), chars);
}

size_t UTF8SequenceLength(std::string_view text, size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  return UTF8SequenceLength(p + at, p + text.size());
}

Rune DecodeRune(std::string_view text, size_t at) {
  const auto b0 = static_cast<unsigned char>(text[at]);
  size_t size = UTF8SequenceLength(text, at);
  if (size == 0) return {b0, 1, false};
  if (size == 1) return {b0, 1, true};
  // Indexed by sequence length; lengths 0 and 1 have already returned. For E7 AC AC, the lead
  // keeps 7, and two shifts by 6 that each add 0x2C give U+7B2C.
  static constexpr unsigned char kLeadBits[] = {0, 0, 0x1F, 0x0F, 0x07};
  char32_t code = b0 & kLeadBits[size];
  // Needs no bounds check: a nonzero length means the continuation bytes were found inside text.
  for (size_t i = 1; i < size; ++i)
    code = (code << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
  return {code, size, true};
}

void AppendUTF8(std::string& out, char32_t r) {
  // Each branch puts the top bits in the lead byte and six bits in each byte after it: U+00E9
  // becomes C3 A9.
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

std::string EscapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    size_t n = UTF8SequenceLength(p, end);
    // Tab and newline are escaped too, so the result stays on one line. A bad byte advances by
    // one, and decoding resumes at the very next byte.
    if (n == 0 || (n == 1 && (*p < 0x20 || *p == 0x7F))) {
      appendByteEscape(out, *p);
      ++p;
      continue;
    }
    if (n == 2 && p[0] == 0xC2 && p[1] < 0xA0) {  // U+0080 to U+009F
      out += "\\u00";
      out += kHex[p[1] >> 4];
      out += kHex[p[1] & 15];
    } else {
      out.append(reinterpret_cast<const char*>(p), n);
    }
    p += n;
  }
  return out;
}

namespace {

// Both ends belong to the range.
struct CodeRange {
  char32_t lo, hi;
};

#include "base/east_asian_width.inc"

// Whether c is in one of the ranges, which are sorted and apart.
template <size_t N>
bool inTable(char32_t c, const CodeRange (&table)[N]) {
  const CodeRange* end = table + N;
  // Finds the first range that starts after c, so only the one before it can hold c. With 10-20
  // and 30-40, 25 lands on the second, and 20 < 25 rules out the first.
  const CodeRange* r =
      std::upper_bound(table, end, c, [](char32_t v, const CodeRange& x) { return v < x.lo; });
  return r != table && c <= (r - 1)->hi;
}

}  // namespace

size_t CountCodePoints(std::string_view text) {
  size_t n = 0;
  // Ends on malformed input too, since DecodeRune's size is at least 1.
  for (size_t at = 0; at < text.size(); ++n) at += DecodeRune(text, at).size;
  return n;
}

size_t Columns(std::string_view text, bool ambiguousWide) {
  size_t n = 0;
  for (size_t at = 0; at < text.size();) {
    // The valid test below matters because a bad byte decodes as its own value: a lone 0xB7 would
    // otherwise be looked up as U+00B7.
    Rune r = DecodeRune(text, at);
    at += r.size;
    // Below U+00A1 nothing is wide or ambiguous: ASCII costs no search.
    bool wide = r.valid && r.code >= 0xA1 &&
                (inTable(r.code, kWide) || (ambiguousWide && inTable(r.code, kAmbiguous)));
    n += wide ? 2 : 1;
  }
  return n;
}

bool IsValidUTF8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    size_t n = UTF8SequenceLength(p, end);
    if (n == 0) return false;
    p += n;
  }
  return true;
}

}  // namespace zel
