// Quoting of words inside messages: double-quoted with escapes, a single
// character in single quotes, and word lists in backquotes.
#include "cli/quote.hpp"

#include <array>

#include "base/text.hpp"

namespace zel::cli {

namespace {

// Turns arbitrary bytes into text fit for a message. quoteWith walks the input one decoded rune at
// a time, and appendEscaped writes each either as it stands or as a backslash escape, on the word
// of IsPrintable and its range table. Quote and QuoteChar differ only in the delimiter they pass
// down. QuoteWords prefers backquotes, which have no escapes, and falls back to Quote for a word
// they cannot hold.
struct Range {
  char32_t first, last;
};

// Characters outside the ASCII controls that print nothing: C1 controls,
// spaces other than U+0020, format characters, line and paragraph
// separators, surrogates, private use and non-characters.
constexpr std::array<Range, 30> kUnprintable = {{
    {0x0080, 0x00A0},    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},
    {0x06DD, 0x06DD},    {0x070F, 0x070F},   {0x1680, 0x1680},   {0x180E, 0x180E},
    {0x2000, 0x200F},    {0x2028, 0x202F},   {0x205F, 0x2064},   {0x2066, 0x206F},
    {0x3000, 0x3000},    {0xD800, 0xF8FF},   {0xFDD0, 0xFDEF},   {0xFEFF, 0xFEFF},
    {0xFFF9, 0xFFFB},    {0xFFFE, 0xFFFF},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
    {0x13430, 0x1343F},  {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0000, 0xE007F},
    {0xF0000, 0x10FFFF}, {0x1FFFE, 0x1FFFF}, {0x2FFFE, 0x2FFFF}, {0x3FFFE, 0x3FFFF},
    {0xEFFFE, 0xEFFFF},  {0x08E2, 0x08E2},
}};

constexpr char kHex[] = "0123456789abcdef";

// Writes exactly `digits` hex digits, highest first and zero-padded: 0x7 with 2 digits gives "07".
// Higher digits of a larger value are dropped, so callers choose a width that fits.
void appendHex(std::string& out, char32_t value, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
}

// Appends one character as it stands inside quotes delimited by `quote`.
void appendEscaped(std::string& out, std::string_view text, size_t at, const Rune& r, char quote) {
  // Undecodable input has no character to show, so the raw byte is written: 0xFF becomes \xff.
  if (!r.valid) {
    out += "\\x";
    appendHex(out, static_cast<unsigned char>(text[at]), 2);
    return;
  }
  char32_t c = r.code;
  // Must come before the printable test, which would let both through unescaped. Only the active
  // delimiter is escaped: a single quote inside Quote stays bare.
  if (c == static_cast<char32_t>(quote) || c == '\\') {
    out += '\\';
    out += static_cast<char>(c);
    return;
  }
  if (IsPrintable(c)) {
    out.append(text.substr(at, r.size));
    return;
  }
  switch (c) {
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\v':
      out += "\\v";
      return;
    default:
      break;
  }
  if (c < 0x20 || c == 0x7F) {
    out += "\\x";
    appendHex(out, c, 2);
  } else if (c < 0x10000) {
    out += "\\u";
    appendHex(out, c, 4);
  } else {
    out += "\\U";
    appendHex(out, c, 8);
  }
}

std::string quoteWith(std::string_view text, char quote) {
  std::string out(1, quote);
  for (size_t at = 0; at < text.size();) {
    Rune r = DecodeRune(text, at);
    appendEscaped(out, text, at, r, quote);
    // The loop ends only because each rune, valid or not, must report a size of at least 1.
    at += r.size;
  }
  out += quote;
  return out;
}

}  // namespace

bool IsPrintable(char32_t code) {
  if (code < 0x20 || code == 0x7F) return false;
  if (code < 0x7F) return true;
  // The table is not in ascending order (0x08E2 stands last), so a binary search or an early exit
  // would miss entries.
  for (const Range& r : kUnprintable)
    if (code >= r.first && code <= r.last) return false;
  return true;
}

std::string Quote(std::string_view text) { return quoteWith(text, '"'); }

std::string QuoteChar(std::string_view character) { return quoteWith(character, '\''); }

std::string QuoteWords(const std::vector<std::string>& words) {
  std::string out = "[";
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += ' ';
    const std::string& w = words[i];
    bool plain = true;
    for (char ch : w) {
      // Unsigned, so that bytes of multi-byte characters do not compare as below 0x20 where char
      // is signed.
      auto c = static_cast<unsigned char>(ch);
      if (c == '`' || c < 0x20 || c == 0x7F) plain = false;
    }
    out += plain ? "`" + w + "`" : Quote(w);
  }
  return out + "]";
}

}  // namespace zel::cli
