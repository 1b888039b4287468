// File names for a book's chapter files that both Windows and Linux take as
// they are, and the folder's record of names already given.
#include <array>
#include <string>

#include "base/text.hpp"
#include "tags/tags.hpp"

namespace zel::tags {

namespace {

bool isControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// The characters Windows refuses in a name ('/' the one Linux refuses too).
bool isForbidden(char32_t c) {
  return c == '<' || c == '>' || c == ':' || c == '"' || c == '/' || c == '\\' || c == '|' ||
         c == '?' || c == '*';
}

// Invisible characters that would make two names look alike or turn a name's
// text around on screen (zero-width marks, bidirectional controls, the BOM).
bool isInvisible(char32_t c) {
  return (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2060 && c <= 0x2069) || c == 0xFEFF;
}

std::string_view trimBlanksAndDots(std::string_view s) { return TrimSpace(s, " ."); }

// The text with forbidden characters and controls as blanks, bad bytes and
// invisible characters dropped, blanks collapsed, and blanks and dots trimmed at both ends.
std::string clean(std::string_view text) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    const Rune r = DecodeRune(text, at);
    at += r.size;
    if (!r.valid || isInvisible(r.code)) continue;
    if (r.code == ' ' || r.code == U'\u3000' || isControl(r.code) || isForbidden(r.code)) {
      if (!out.empty() && out.back() != ' ') out += ' ';
      continue;
    }
    AppendUTF8(out, r.code);
  }
  return std::string(trimBlanksAndDots(out));
}

// Windows' device names, which are no file's name, with or without an extension.
bool isDeviceName(std::string_view name) {
  std::string_view base = name.substr(0, name.find('.'));
  base = TrimRight(base, " ");
  static constexpr std::array<std::string_view, 4> kPlain = {"CON", "PRN", "AUX", "NUL"};
  for (std::string_view d : kPlain)
    if (EqualFold(base, d)) return true;
  return base.size() == 4 && (HasPrefixFold(base, "COM") || HasPrefixFold(base, "LPT")) &&
         base[3] >= '1' && base[3] <= '9';
}

// s cut to at most max bytes at a UTF-8 character boundary, then trimmed
// of blanks and dots at its end.
std::string_view cutTo(std::string_view s, std::size_t max) {
  if (s.size() > max) {
    std::size_t end = max;
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) end--;
    s = s.substr(0, end);
  }
  return TrimRight(s, " .");
}

std::size_t stemRoom(std::size_t extension) {
  return extension < kMaxFileNameBytes ? kMaxFileNameBytes - extension : 1;
}

}  // namespace

std::size_t NumberWidth(std::size_t count) {
  std::size_t digits = 1;
  for (std::size_t n = count; n >= 10; n /= 10) digits++;
  return digits < 2 ? 2 : digits;
}

std::string SafeFileName(std::string_view stem, std::string_view extension) {
  std::string name = clean(stem);
  if (name.empty()) name = "_";
  if (isDeviceName(name)) name.insert(0, "_");
  std::string_view cut = cutTo(name, stemRoom(extension.size()));
  return (cut.empty() ? std::string("_") : std::string(cut)) + std::string(extension);
}

std::string ChapterFileName(std::string_view title, std::size_t number, std::size_t width,
                            std::string_view extension) {
  std::string digits = std::to_string(number);
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  // A title that cleans to nothing leaves the blank at the end, which goes.
  return SafeFileName(digits + " " + std::string(title), extension);
}

std::string UniqueNames::Take(std::string_view name) {
  if (taken_.insert(ToLowerASCII(name)).second) return std::string(name);
  const std::size_t dot = name.rfind('.');
  const bool hasExtension = dot != std::string_view::npos && dot > 0;
  const std::string_view stem = hasExtension ? name.substr(0, dot) : name;
  const std::string_view extension = hasExtension ? name.substr(dot) : std::string_view();
  for (std::size_t n = 2;; n++) {
    const std::string suffix = " (" + std::to_string(n) + ")";
    std::string candidate(cutTo(stem, stemRoom(extension.size() + suffix.size())));
    candidate += suffix;
    candidate += extension;
    if (taken_.insert(ToLowerASCII(candidate)).second) return candidate;
  }
}

}  // namespace zel::tags
