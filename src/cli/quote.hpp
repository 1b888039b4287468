// Quoting of words inside messages, and the UTF-8 decoding it rests on.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zel::cli {

// Whether the character prints as itself in quoted text: letters, marks,
// numbers, punctuation, symbols and the ASCII space; not control, format,
// separator (other than the space), private-use or non-characters.
bool IsPrintable(char32_t code);

// The text in double quotes; quotes, backslashes and unprintable characters
// become backslash escapes, printable ones (Chinese included) stay as they are.
std::string Quote(std::string_view text);

// One character (a whole UTF-8 sequence) in single quotes: 'x'.
std::string QuoteChar(std::string_view character);

// A list of words: [`a` `b`]; a word holding a backquote or a control
// character is written as Quote writes it instead.
std::string QuoteWords(const std::vector<std::string>& words);

}  // namespace zel::cli
