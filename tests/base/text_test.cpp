// The text toolkit: ASCII letter case that leaves UTF-8 alone, trimming at
// the edges, and UTF-8 decoding that takes one bad byte at a time.
#include "base/text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zel {
namespace {

TEST(Text, LetterCaseTouchesOnlyASCIILetters) {
  struct Case {
    std::string_view a, b;
    bool equal;
  };
  const Case cases[] = {
      {"Content-Length", "content-length", true},
      {"HTTPS://", "https://", true},
      {"api_KEY", "API_key", true},
      {"", "", true},
      {"abc", "abcd", false},
      {"[", "{", false},                // 0x5B and 0x7B differ by 0x20 but are no letters
      {"@", "`", false},                // likewise 0x40 and 0x60
      {"\xC3\x89", "\xC3\xA9", false},  // É and é: not ASCII, not folded
      {"\xE2\x84\xAA", "k", false},     // KELVIN SIGN is no k here
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " ~ " + std::string(c.b));
    EXPECT_EQ(EqualFold(c.a, c.b), c.equal);
    EXPECT_EQ(EqualFold(c.b, c.a), c.equal);
  }
  // Only B, C and Z change: the bytes of Ä and É lie above 0x7F, and [ and @ stand just outside A
  // to Z.
  EXPECT_EQ(ToLowerASCII("ÄBC-Z[@]\xC3\x89"), "Äbc-z[@]\xC3\x89");
  EXPECT_EQ(ToUpperASCII('z'), 'Z');
  // { is 0x7B, the byte after z, so an upper bound one too far would turn it into [.
  EXPECT_EQ(ToUpperASCII('{'), '{');
  EXPECT_TRUE(HasPrefixFold("HTTPS://x", "https://"));
  // A text shorter than the prefix is a plain no, even when all of it matches.
  EXPECT_FALSE(HasPrefixFold("http", "https://"));
}

TEST(Text, HexDigits) {
  EXPECT_EQ(HexValue('0'), 0);
  EXPECT_EQ(HexValue('9'), 9);
  EXPECT_EQ(HexValue('a'), 10);
  EXPECT_EQ(HexValue('F'), 15);
  // Neighbours of the three digit ranges: / and : around 0 to 9, @ and G around A to F, ` and g
  // around a to f. The byte 0x80 is negative where char is signed, so a lookup by plain char would
  // go wrong.
  for (char c : std::string_view("gG/:@`\x80 ")) {
    // Through unsigned char first, so that the trace prints 0x80 as 128 and not as -128.
    SCOPED_TRACE(static_cast<int>(static_cast<unsigned char>(c)));
    EXPECT_EQ(HexValue(c), -1);
    EXPECT_FALSE(IsHexDigit(c));
  }
}

TEST(Text, TrimsOnlyTheEdges) {
  struct Case {
    std::string_view in, left, right, both;
  };
  const Case cases[] = {
      {"", "", "", ""},
      {" \t\n\v\f\r", "", "", ""},
      {" a b ", "a b ", " a b", "a b"},
      {"\r\nx\r\n", "x\r\n", "\r\nx", "x"},
      {"\xC2\xA0x", "\xC2\xA0x", "\xC2\xA0x", "\xC2\xA0x"},  // NO-BREAK SPACE is no ASCII space
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.in));
    EXPECT_EQ(TrimLeft(c.in), c.left);
    EXPECT_EQ(TrimRight(c.in), c.right);
    EXPECT_EQ(TrimSpace(c.in), c.both);
  }
  EXPECT_EQ(TrimSpace("--x--", "-"), "x");
}

TEST(Text, DecodesOneRuneOrOneBadByte) {
  struct Case {
    const char* name;
    std::string text;
    char32_t code;
    size_t size;
    bool valid;
  };
  // The bad continuation is written as three literals because a hex escape takes all the hex
  // digits that follow it: the letter a would become part of the byte before it.
  const Case cases[] = {
      {"ASCII", "a", U'a', 1, true},
      {"two bytes", "\xC3\xA9", U'\u00E9', 2, true},
      {"three bytes", "\xE4\xBD\xA0", U'\u4F60', 3, true},
      {"four bytes", "\xF0\x9F\x98\x80", U'\U0001F600', 4, true},
      {"highest", "\xF4\x8F\xBF\xBF", U'\U0010FFFF', 4, true},
      {"lone continuation", "\x80", 0x80, 1, false},
      {"overlong slash", "\xC0\xAF", 0xC0, 1, false},
      {"overlong three", "\xE0\x80\xAF", 0xE0, 1, false},
      {"surrogate", "\xED\xA0\x80", 0xED, 1, false},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", 0xF4, 1, false},
      {"cut short", "\xE4\xBD", 0xE4, 1, false},
      {"bad continuation",
       "\xE4"
       "a"
       "\xA0",
       0xE4, 1, false},
      {"no lead byte", "\xFF", 0xFF, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rune r = DecodeRune(c.text, 0);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.size, c.size);
    EXPECT_EQ(r.valid, c.valid);
    // The length is 0 for a bad sequence while DecodeRune's size is 1, so a loop that steps by
    // size still moves on.
    EXPECT_EQ(UTF8SequenceLength(c.text, 0), c.valid ? c.size : 0);
    EXPECT_EQ(IsValidUTF8(c.text), c.valid);
    // Only a valid rune goes back to the same bytes: the bad byte 0x80 has the code 0x80, which
    // would encode as the two bytes C2 80.
    if (c.valid) {
      std::string encoded;
      AppendUTF8(encoded, c.code);
      EXPECT_EQ(encoded, c.text);
    }
  }
  // Decoding starts where asked, and a sequence may end the text exactly.
  EXPECT_EQ(DecodeRune("ab\xE4\xBD\xA0", 2).code, U'\u4F60');
}

TEST(Text, CountsCodePointsAndColumns) {
  struct Case {
    std::string name, text;
    size_t codePoints, columns, columnsAmbiguousWide;
  };
  // The progress line has 27 code points. Its seven ideographs take a second column each, giving
  // 34, and its two middle dots take one more when ambiguous characters are wide, giving 36. In
  // the bad-byte case the cut-short E4 B8 counts as two.
  const Case cases[] = {
      {"empty", "", 0, 0, 0},
      {"ASCII", "ab c", 4, 4, 4},
      {"ideographs are wide", "中文", 2, 4, 4},
      {"full-width punctuation", "，。！", 3, 6, 6},
      {"an emoji beyond the BMP", "\xF0\x9F\x98\x80", 1, 2, 2},
      {"the middle dot is ambiguous", "1 · 2", 5, 5, 6},
      {"Hangul syllables and kana are wide", "한カ", 2, 4, 4},
      {"half-width katakana are not", "\xEF\xBD\xB6", 1, 1, 1},
      {"a combining mark counts one (and is ambiguous)", "e\xCC\x81", 2, 2, 3},
      {"a bad byte counts one", "a\xFF\xE4\xB8", 4, 4, 4},
      {"the progress line", "已完成 1/2 段 · 3/4 字 · 用时 0:01", 27, 34, 36},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CountCodePoints(c.text), c.codePoints);
    EXPECT_EQ(Columns(c.text), c.columns);
    EXPECT_EQ(Columns(c.text, /*ambiguousWide=*/true), c.columnsAmbiguousWide);
  }
}

}  // namespace
}  // namespace zel
