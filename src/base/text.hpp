// zel's one text toolkit: ASCII letter case, trimming, UTF-8 decoding and
// checking, counting code points and columns, and the terminal-safe display of text that came from
// outside zel. Every rule here is ASCII or UTF-8 by definition and never reads the C locale, so
// that a byte above 0x7F is never taken for a letter or a space.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zel {

// --- ASCII classes and letter case -----------------------------------------

constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool IsHexDigit(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
constexpr bool IsAlnumASCII(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The value of a hexadecimal digit, or -1 for any other byte.
constexpr int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Only A-Z and a-z change case; every other byte stays as it is.
constexpr char ToLowerASCII(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
constexpr char ToUpperASCII(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
std::string ToLowerASCII(std::string_view text);

// Whether a and b are equal but for the case of ASCII letters.
bool EqualFold(std::string_view a, std::string_view b);

// Whether text starts with prefix, but for the case of ASCII letters.
bool HasPrefixFold(std::string_view text, std::string_view prefix);

// --- trimming ----------------------------------------------------------------

// The ASCII white space of C's isspace in the "C" locale.
inline constexpr std::string_view kSpaceChars = " \t\n\v\f\r";

// The text without the given characters at its start, its end or both.
std::string_view TrimLeft(std::string_view text, std::string_view chars = kSpaceChars);
std::string_view TrimRight(std::string_view text, std::string_view chars = kSpaceChars);
std::string_view TrimSpace(std::string_view text, std::string_view chars = kSpaceChars);

// --- UTF-8 -------------------------------------------------------------------

// Length of the well-formed UTF-8 sequence at p (1 to 4), or 0 when the byte
// at p does not begin one (ill-formed, overlong, a surrogate, beyond U+10FFFF
// or cut short by end). One bad byte at a time, as the standard decoders do.
inline std::size_t UTF8SequenceLength(const unsigned char* p, const unsigned char* end) {
  const unsigned char c = p[0];
  if (c < 0x80) return 1;
  auto avail = static_cast<std::size_t>(end - p);
  auto cont = [&](std::size_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return i < avail && p[i] >= lo && p[i] <= hi;
  };
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c == 0xE0) return cont(1, 0xA0) && cont(2) ? 3 : 0;
  if (c == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
  if (c >= 0xE1 && c <= 0xEF) return cont(1) && cont(2) ? 3 : 0;
  if (c == 0xF0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
  if (c >= 0xF1 && c <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
  if (c == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
  return 0;
}

// The same for the sequence at byte `at` of text (at < text.size()).
std::size_t UTF8SequenceLength(std::string_view text, std::size_t at);

// One decoded character: its code point and byte length. A byte that does not
// begin a well-formed sequence decodes as itself with length 1 and
// valid == false.
struct Rune {
  char32_t code = 0;
  std::size_t size = 1;
  bool valid = true;
};
Rune DecodeRune(std::string_view text, std::size_t at);

// Appends the UTF-8 form of a code point (at most U+10FFFF).
void AppendUTF8(std::string& out, char32_t code);

// Whether the text is well-formed UTF-8 throughout.
bool IsValidUTF8(std::string_view text);

// --- counting ----------------------------------------------------------------

// Code points of text; a byte that does not begin well-formed UTF-8 counts as
// one, as DecodeRune reads it. The one count of "characters" zel has: the
// splitter's limits, the subtitles' shares and the plan's figures.
std::size_t CountCodePoints(std::string_view text);

// The columns text takes on a terminal, by East_Asian_Width (Unicode 15.0,
// EastAsianWidth.txt): 2 for each code point that is W (Wide) or F
// (Fullwidth), and that is A (Ambiguous) when ambiguousWide (as CJK fonts and
// terminals in CJK locales draw "·" and "—"); 1 for any other code point, a
// combining mark or a byte that is not UTF-8 included.
std::size_t Columns(std::string_view text, bool ambiguousWide = false);

// --- escapes -----------------------------------------------------------------

// The two-character escape that JSON strings and TOML basic strings both give
// c (\" \\ \b \f \n \r \t), or "" when c has none.
constexpr std::string_view ShortEscape(char c) {
  switch (c) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\b':
      return "\\b";
    case '\f':
      return "\\f";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    default:
      return "";
  }
}

// --- display -----------------------------------------------------------------

// The text with every control character shown as a visible escape instead of
// being obeyed by the terminal: C0 bytes 0x00-0x1F and DEL as "\x1b", C1
// controls U+0080-U+009F as "\u009b", and bytes that are not well-formed
// UTF-8 (a lone 0x9b is a control to some terminals) as "\xff". Well-formed
// text, Chinese and emoji included, is returned unchanged.
std::string EscapeControls(std::string_view text);

}  // namespace zel
