// The character classes and steps the splitter's stages share: blanks, CJK,
// punctuation, what extends a character into a cluster, and the CJK test at
// the edge of a text that decides how two texts join.
#pragma once

#include <cstddef>
#include <string_view>

namespace zel::split::detail {

// Unicode's spaces but the line breaks: space, tab, U+00A0, U+1680,
// U+2000-U+200A, U+202F, U+205F, U+3000.
bool isBlank(char32_t c);

// Ideographs, kana, bopomofo, CJK radicals and strokes, CJK symbols and
// punctuation, full-width and half-width forms, CJK compatibility forms; not
// Hangul, which puts blanks between words as Latin script does.
bool isCJK(char32_t c);

// Punctuation marks, ASCII, Latin-1, general and CJK (ASCII symbols such as
// "*" and "#" included): what speech does not read out.
bool isPunct(char32_t c);

// Marks that belong to the character before them: Grapheme_Cluster_Break
// Extend, SpacingMark and ZWJ (combining marks, vowel signs, variation
// selectors, emoji modifiers and tags, the zero-width joiner).
bool isExtender(char32_t c);

// Blanks, punctuation, extenders and invisible format characters: a text of
// nothing else has nothing to speak.
bool isSilent(char32_t c);

// One decoded character. A byte that does not begin well-formed UTF-8 is a
// character of its own, with code U+FFFD, so that no class mistakes it.
struct Char {
  char32_t code = 0;
  size_t size = 1;
};
Char charAt(std::string_view text, size_t at);
// The character that ends at byte `end` (end > 0).
Char charBefore(std::string_view text, size_t end);

// A cluster: the extended grapheme cluster of Unicode 15.0 (UAX #29, rules
// GB3 to GB13) that starts at byte `at`: a character with the extenders after
// it, a prepended mark with what follows, a Hangul syllable in jamo, an emoji
// ZWJ sequence, a pair of regional indicators; CR LF is one, and any other
// control character or line break stands alone. A byte that is not UTF-8 is
// a character of its own.
struct Cluster {
  size_t end = 0;     // byte after the cluster
  size_t chars = 0;   // its code points
  char32_t code = 0;  // its first character
};
Cluster clusterAt(std::string_view text, size_t at);

// The text without blanks at its ends; the first byte after leading blanks.
std::string_view trimBlanks(std::string_view text);
size_t skipBlanks(std::string_view text, size_t at);

// How many characters endsCJK and startsCJK look at, at most ("。”）" needs
// three before the verdict); so a text's first 4 * kEdgeLook bytes decide
// startsCJK.
constexpr int kEdgeLook = 8;

// Whether the text ends (starts) CJK: its last (first) character that is not
// punctuation or an extender is CJK, or a CJK punctuation mark comes first.
// Looks past a few characters only, so that joins stay linear.
bool endsCJK(std::string_view text);
bool startsCJK(std::string_view text);

// Whether any character of text is not silent.
bool speaks(std::string_view text);

}  // namespace zel::split::detail
